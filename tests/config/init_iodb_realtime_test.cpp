// A second host thread asks for points and reports while the first runs
// InitIODB: each count it reads must come with the entries it counts, so it
// only ever sees the tables as they stood after some whole entry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "api/ProfibusDrv.h"
#include "tests/config/support/temp_dir.h"

namespace pb {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t Address(int station, int plate, int point) {
  return static_cast<uint16_t>(station << 12 | plate << 8 | point);
}

// Plate slaves 0 to 2 under station 1, between them stations at 4 and 6.
std::string Configuration() {
  std::string ini = "[CONFIG]\nSlaveNum=5\n";
  auto plate = [&](int n, int plate_no) {
    ini += "[SLAVE" + std::to_string(n) + "]\nSlave_Type=1\nStartPort_No=1\nPlate_No=" + std::to_string(plate_no) +
           "\nAI_Num=4\nRead_Area=8\nWrite_Area=0\n";
  };
  auto station = [&](int n, int start_port) {
    ini += "[SLAVE" + std::to_string(n) + "]\nSlave_Type=0\nCC_No=" + std::to_string(n) +
           "\nStartPort_No=" + std::to_string(start_port) + "\n";
  };
  plate(1, 0);
  station(2, 4);
  plate(3, 1);
  station(4, 6);
  plate(5, 2);
  return ini;
}

// What the second host thread saw that no state of the load can give.
struct Watch {
  std::atomic<int> rounds{0};
  std::atomic<int> rounds_after_load{0};  // rounds that saw every entry
  std::atomic<int> bad_point{0};
  std::atomic<int> bad_check{0};
  std::atomic<int> bad_info{0};
};

// An absent bus: the card never starts. Installed so that no build touches
// the ports, also the board's, whose port instructions are compiled in.
uint8_t PROFIBUSDRV_CALL AbsentRead(void*, uint16_t) { return 0xFF; }
void PROFIBUSDRV_CALL AbsentWrite(void*, uint16_t, uint8_t) {}

// One round of host calls. The plates are never refreshed (the workers do
// not run, or the card never starts), so every input is 0.
void AskOnce(Watch& watch) {
  bool all_plates = true;
  for (int p = 0; p < 3; ++p) {
    uint16_t value = 0x5A5A;
    const uint16_t result = GetAiAD(Address(1, p, 3), &value);
    if (result == 1 && value == 0x5A5A) {
      all_plates = false;
    } else if (result != 0 || value != 0) {
      watch.bad_point.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Plates fill the entries in section order: a prefix of 0, 1, 2.
  uint8_t check[32];
  const uint16_t found = IOStationCheck(1, check);
  int filled = 0;
  while (filled < 3 && check[2 * filled] == 0x89 && check[2 * filled + 1] == 0) ++filled;
  bool check_good = (found == 0 && filled == 0) || (found == 32 && filled > 0);
  for (int i = 2 * filled; i < 32; ++i) check_good = check_good && check[i] == 0xFF;
  if (!check_good) watch.bad_check.fetch_add(1, std::memory_order_relaxed);

  // Both stations are Offline after the load: one 0xFF, StartPort block each.
  uint8_t info[1105];
  const uint16_t length = GetPlInfo(info);
  const int stations = info[0];
  bool info_good = stations <= 2 && length == 1 + 2 * stations;
  const uint8_t start_ports[2] = {4, 6};
  for (int i = 0; info_good && i < stations; ++i) {
    info_good = info[1 + 2 * i] == 0xFF && info[2 + 2 * i] == start_ports[i];
  }
  if (!info_good) watch.bad_info.fetch_add(1, std::memory_order_relaxed);

  watch.rounds.fetch_add(1, std::memory_order_relaxed);
  if (all_plates && filled == 3 && stations == 2) watch.rounds_after_load.fetch_add(1, std::memory_order_relaxed);
}

// Polls a relaxed counter; relaxed, so that waiting orders nothing between the threads.
bool WaitUntil(const std::atomic<int>& counter, int at_least, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (counter.load(std::memory_order_relaxed) < at_least) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(InitIodbRealtimeTest, HostCallsDuringTheLoadSeeWholeEntries) {
  // With virtual time the workers InitIODB starts never run; without it (the
  // board's build) they run against the absent bus.
  PlatformUseVirtualTime(0);
  const PlatformPortDevice absent_bus{nullptr, AbsentRead, AbsentWrite};
  PlatformUsePortDevice(&absent_bus);
  test::TempDir dir;
  dir.Write("ProfibusDrv.ini", Configuration());
  PlatformSetConfigDirectory(dir.path().c_str());
  HostStatusBlock host{};
  IodbDescriptor descriptor{};
  descriptor.first_station = 1;
  descriptor.last_station = 8;
  descriptor.host_status = &host;

  Watch watch;
  std::atomic<bool> stop{false};
  std::thread asker([&] {
    while (!stop.load(std::memory_order_relaxed)) AskOnce(watch);
  });
  ASSERT_TRUE(WaitUntil(watch.rounds, 1, 10s));  // asking before the load begins
  EXPECT_EQ(InitIODB(&descriptor), 0);
  // Asking on after the load, with nothing that orders it after the load's writes.
  EXPECT_TRUE(WaitUntil(watch.rounds_after_load, 100, 10s));
  stop.store(true, std::memory_order_relaxed);
  asker.join();

  EXPECT_EQ(watch.bad_point.load(), 0);
  EXPECT_EQ(watch.bad_check.load(), 0);
  EXPECT_EQ(watch.bad_info.load(), 0);
}

}  // namespace
}  // namespace pb
