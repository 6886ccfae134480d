// The plate thread: every PlateSlave between its image bytes and its point
// values, the I/O-alive bit, and the watch on the host's heartbeat.
//
// A slave's bytes are 16-bit words, low byte first: its analog words, then
// its digital points packed 16 to a word (point j is bit j mod 16 of word
// j div 16). Inputs and outputs use the same layout with their own counts.
#include "plate/plate_thread.h"

#include <algorithm>
#include <cstring>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "iodb/limits.h"
#include "iodb/tables.h"
#include "platform/platform.h"

namespace pb {

Relaxed<uint16_t> LastHeartbeat;
Relaxed<uint16_t> HeartbeatStalls;

namespace {

// The configuration keeps counts to 128 and areas to 255; a table filled by
// other means is held to the same bounds, so the work buffer always suffices.
uint16_t AreaBytes(uint16_t area) { return std::min<uint16_t>(area, plate_slave_area_bytes_max); }

static_assert(2 * points_per_kind_max + 2 * ((points_per_kind_max - 1) / 16) + 1 < plate_work_buffer_bytes,
              "the last digital byte of a full slave lies in the work buffer");

uint8_t HoldByte(const HostStatusBlock* host) { return host != nullptr ? LoadHostRecord(host->hold) : 0; }

void CheckHeartbeat(const HostStatusBlock* host) {
  if (host == nullptr) return;
  uint16_t beat = LoadHostRecord(host->heartbeat);
  if (beat != LastHeartbeat.get()) {
    HeartbeatStalls.set(0);
    LastHeartbeat.set(beat);
    return;
  }
  uint16_t stalls = static_cast<uint16_t>(HeartbeatStalls.get() + 1);  // wraps to 0 after 65535
  HeartbeatStalls.set(stalls);
  if (stalls > heartbeat_stalls_max) WatchDog344();
}

// The slave's input bytes as the card thread left them whole; it is held in
// the middle of putting them only for moments, so two more looks a
// millisecond apart, then the values of the last pass stay.
constexpr int input_reads_max = 3;
bool ReadInputs(const PlateSlave& slave, uint8_t* buffer) {
  for (int attempt = 0; attempt < input_reads_max; ++attempt) {
    if (attempt > 0) platform::Sleep(1);
    if (ReadPlateSlaveInputs(slave, buffer, AreaBytes(slave.ReadArea))) return true;
  }
  return false;
}

void ConvertInputs(PlateSlave& slave, const uint8_t* buffer) {
  const int ai_num = UsedPoints(slave.AiNum);
  for (int i = 0; i < ai_num; ++i) {
    slave.Ai[i].set(static_cast<uint16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8));
  }
  const uint8_t* digital_in = buffer + 2 * ai_num;
  const int di_num = UsedPoints(slave.DiNum);
  int j = 0;
  for (; j + 8 <= di_num; j += 8) {  // a whole byte, bit b to point j + b
    const uint8_t byte = digital_in[j / 8];
PB_UNROLL_8
    for (int b = 0; b < 8; ++b) slave.Di[j + b].set((byte >> b) & 1);
  }
  for (; j < di_num; ++j) slave.Di[j].set((digital_in[j / 8] >> (j % 8)) & 1);
}

// The outputs are rebuilt whole: nothing of the inputs or the last pass survives.
void ConvertOutputs(const PlateSlave& slave, uint8_t* buffer) {
  std::memset(buffer, 0, plate_work_buffer_bytes);
  const int ao_num = UsedPoints(slave.AoNum);
  for (int i = 0; i < ao_num; ++i) {
    uint16_t value = slave.Ao[i].get();
    buffer[2 * i] = static_cast<uint8_t>(value & 0xFF);
    buffer[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  uint8_t* digital_out = buffer + 2 * ao_num;
  const int do_num = UsedPoints(slave.DoNum);
  int j = 0;
  for (; j + 8 <= do_num; j += 8) {
    unsigned byte = 0;
PB_UNROLL_8
    for (int b = 0; b < 8; ++b) byte |= (slave.Do[j + b].get() != 0 ? 1u : 0u) << b;
    digital_out[j / 8] = static_cast<uint8_t>(byte);
  }
  for (; j < do_num; ++j) {
    if (slave.Do[j].get() != 0) digital_out[j / 8] |= static_cast<uint8_t>(1u << (j % 8));
  }
}

}  // namespace

void RefreshPlateSlave(int index) {
  if (index < 0 || index >= plate_slaves_max) return;
  PlateSlave& slave = Db().PlateSlaves[index];
  slave.Status.set(0);

  // Cleared first: points whose bytes lie past ReadArea read 0.
  uint8_t buffer[plate_work_buffer_bytes] = {};
  if (ReadInputs(slave, buffer)) ConvertInputs(slave, buffer);
  ConvertOutputs(slave, buffer);
  WritePlateSlaveOutputs(slave, buffer, AreaBytes(slave.WriteArea));
}

void PlateThread(void*) {
  UpdateStationMasks();
  uint8_t passes = 0;  // refresh passes since start or the last hold pass, held at 20
  for (;;) {
    HostStatusBlock* host = HostStatus();
    if (HoldByte(host) != 0) {
      passes = 0;
      platform::Sleep(plate_hold_pass_ms);
    } else if (Db().CardStarted.get() == 0) {
      // Neither refresh nor heartbeat check until the card runs.
      platform::Sleep(plate_card_wait_ms);
      continue;
    } else {
      if (passes < plate_warm_up_passes) {
        ++passes;
      } else {
        UpdateStationMasks();
        SetHostIoAlive();
      }
      const int count = UsedPlateSlaves();
      for (int k = 0; k < count; ++k) RefreshPlateSlave(k);
      platform::Sleep(plate_pass_ms);
    }
    CheckHeartbeat(HostStatus());
  }
}

}  // namespace pb
