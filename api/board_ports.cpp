// The board's redundancy port and the panel's configuration lamp. The mode
// last commanded lives in the host's status record, so that the watchdog
// write can repeat it.
#include <cstdint>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "iodb/limits.h"
#include "platform/platform.h"

namespace pb {
namespace {

constexpr uint16_t redundancy_port = 0x242;  // write: command; read: bit 0 set while main
constexpr uint16_t lamp_port = 0x243;        // write: 1 lamp on, 0 off
constexpr uint16_t card_window_port = 0x220; // first byte of the card's data window
constexpr uint8_t mode_main = 0x80;
constexpr uint8_t mode_standby = 0x87;
constexpr uint8_t watchdog_bit = 0x80;
constexpr uint8_t board_is_main_bit = 0x01;

constexpr uint16_t switch_done = 0;
constexpr uint16_t switch_still_main = 200;     // standby commanded, the board stays main
constexpr uint16_t switch_still_standby = 201;  // main commanded, the board stays standby
constexpr uint16_t switch_bad_mode = 203;

}  // namespace
}  // namespace pb

extern "C" PROFIBUSDRV_API int32_t CheckMain(void) {
  return pb::platform::PortIn(pb::redundancy_port) & pb::board_is_main_bit;
}

extern "C" PROFIBUSDRV_API uint16_t SwitchToXXXX(uint8_t mode) {
  using namespace pb;
  // Kept whatever the outcome; before InitIODB there is no record to keep it in.
  if (HostStatusBlock* host = HostStatus()) StoreHostRecord(host->redundancy_mode, mode);
  int32_t wanted;
  uint16_t refused;
  if (mode == mode_main) {
    wanted = 1;
    refused = switch_still_standby;
  } else if (mode == mode_standby) {
    wanted = 0;
    refused = switch_still_main;
  } else {
    return switch_bad_mode;
  }
  for (int attempt = 1;; ++attempt) {
    platform::PortOut(redundancy_port, mode);
    if (CheckMain() == wanted) return switch_done;
    if (attempt == redundancy_tries_max) return refused;
    platform::Sleep(redundancy_retry_ms);
  }
}

extern "C" PROFIBUSDRV_API void WatchDog344(void) {
  using namespace pb;
  // Nothing commanded (or no record yet) reads as 0, which writes 0x80.
  const HostStatusBlock* host = HostStatus();
  const uint8_t mode = host != nullptr ? LoadHostRecord(host->redundancy_mode) : 0;
  platform::PortOut(redundancy_port, static_cast<uint8_t>(mode | watchdog_bit));
  // Selects no page and writes no card port; the byte is not used.
  static_cast<void>(platform::PortIn(card_window_port));
}

extern "C" PROFIBUSDRV_API void TurnConfiglampOn(void) { pb::platform::PortOut(pb::lamp_port, 1); }

extern "C" PROFIBUSDRV_API void TurnConfiglampOff(void) { pb::platform::PortOut(pb::lamp_port, 0); }
