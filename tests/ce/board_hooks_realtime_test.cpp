// The board's library through its exports alone, as a host on the board
// calls it (here under wine, through the CE-shaped coredll.dll): virtual
// time answers that it is not there, and an installed port device serves
// every port access of the real-time threads and the host calls, the port
// instructions being compiled in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "api/ProfibusDrv.h"
#include "tests/config/support/temp_dir.h"

namespace pb {
namespace {

using namespace std::chrono_literals;

void PROFIBUSDRV_CALL NoteMove(void* context, uint32_t) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

TEST(BoardHooksRealtimeTest, VirtualTimeIsNotAvailable) {
  std::atomic<int> moves{0};
  PlatformWatchTicks(NoteMove, &moves);  // with virtual time: called at once
  PlatformWatchTicks(nullptr, nullptr);
  EXPECT_EQ(moves.load(), 0);

  PlatformUseVirtualTime(1000);  // leaves the clock in real time
  const uint32_t before = PlatformTickCount();
  const auto started = std::chrono::steady_clock::now();
  PlatformAdvance(60);  // sleeps
  const auto slept = std::chrono::steady_clock::now() - started;
  EXPECT_GE(slept, 50ms);
  EXPECT_GE(static_cast<uint32_t>(PlatformTickCount() - before), 40u);  // the tick may step by more than 1 ms
  EXPECT_EQ(moves.load(), 0);
}

// Counts the accesses of each port; reads answer as an absent bus would.
struct CountingDevice {
  std::atomic<int> reads[0x24]{};
  std::atomic<int> writes[0x24]{};
  std::atomic<int> outside{0};  // ports beyond 0x220..0x243
  std::atomic<int> lamp{-1};

  static uint8_t PROFIBUSDRV_CALL Read(void* context, uint16_t port) {
    auto* self = static_cast<CountingDevice*>(context);
    if (port < 0x220 || port > 0x243) {
      self->outside.fetch_add(1);
      return 0xFF;
    }
    self->reads[port - 0x220].fetch_add(1);
    return port == 0x242 ? 0x01 : 0xFF;  // the board is main
  }
  static void PROFIBUSDRV_CALL Write(void* context, uint16_t port, uint8_t value) {
    auto* self = static_cast<CountingDevice*>(context);
    if (port < 0x220 || port > 0x243) {
      self->outside.fetch_add(1);
      return;
    }
    self->writes[port - 0x220].fetch_add(1);
    if (port == 0x243) self->lamp.store(value);
  }
};

TEST(BoardHooksRealtimeTest, TheInstalledPortDeviceServesEveryAccess) {
  CountingDevice counts;
  const PlatformPortDevice device{&counts, CountingDevice::Read, CountingDevice::Write};
  PlatformUsePortDevice(&device);

  // The host's calls.
  EXPECT_EQ(CheckMain(), 1);
  TurnConfiglampOn();
  EXPECT_EQ(counts.lamp.load(), 1);
  TurnConfiglampOff();
  EXPECT_EQ(counts.lamp.load(), 0);
  EXPECT_GE(counts.reads[0x242 - 0x220].load(), 1);

  // The card thread, which starts the card through the page register and
  // the window (ports 0x220 to 0x241) and finds no card.
  test::TempDir dir;
  dir.Write("ProfibusDrv.ini", "[CONFIG]\nSlaveNum=0\n");
  PlatformSetConfigDirectory(dir.path().c_str());
  HostStatusBlock host{};
  IodbDescriptor descriptor{};
  descriptor.first_station = 1;
  descriptor.last_station = 8;
  descriptor.host_status = &host;
  ASSERT_EQ(InitIODB(&descriptor), 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int card_accesses = 0;
  while (card_accesses == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    card_accesses = 0;
    for (int i = 0; i <= 0x241 - 0x220; ++i) card_accesses += counts.reads[i].load() + counts.writes[i].load();
  }
  EXPECT_GT(card_accesses, 0);
  EXPECT_EQ(counts.outside.load(), 0);
}

}  // namespace
}  // namespace pb
