// Two host threads store into the same station output, in virtual time with
// interleaving over a fixed range of seeds. The host that drives the schedule
// stores the value the output holds, every millisecond; a second host thread
// (a thread of the schedule) stores another value once a round. Whatever the
// interleaving, once both are quiet and the station has written its outputs,
// the station's output register holds the value of the table: no store lands
// after the station took the change it followed, leaving nothing dirty.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "platform/platform.h"
#include "station/station_thread.h"
#include "tests/station/support/fake_link.h"

namespace pb {
namespace {

using test::ConfigBlock;
using test::PackedPlates;
using test::PlateDescriptor;

constexpr uint16_t identity = 0x4A21;
constexpr uint16_t address = 1 << 12 | 3 << 8 | 0;  // analog output 0 of plate 3
constexpr uint64_t seeds = 1000;

HostStatusBlock* host = new HostStatusBlock{};

// The second host thread: stores first_value once the tick reaches `at`,
// and second_value 70 ms later, when the station is two writes into the
// change (the host's own store of the value it holds puts it back at once).
struct SecondHost {
  uint32_t at = ~0u;
  uint16_t first_value = 0, second_value = 0;
  bool done = false;
};
void StoreTwice(void* argument) {
  auto& second = *static_cast<SecondHost*>(argument);
  for (;;) {
    if (PlatformTickCount() >= second.at) {
      const uint32_t then = second.at + 70;
      second.at = ~0u;
      SetAoAD(address, &second.first_value);
      if (PlatformTickCount() < then) platform::Sleep(then - PlatformTickCount());
      SetAoAD(address, &second.second_value);
      second.done = true;
    }
    platform::Sleep(1);
  }
}

class ConcurrentStoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseVirtualTime(1000);
    test::LoadOneStation(station, host);
    peer = new test::FakeStation(5);  // the card thread keeps using both
    card = new test::FakeCard(station, *peer);
    card->Start();
    const std::vector<PlateDescriptor> plates = PackedPlates({{.plate_no = 3, .ai_count = 1, .ao_count = 2}});
    test::StoreRegisters(*peer, config_block_register, ConfigBlock(identity, plates));
    test::StoreRegisters(*peer, input_base_register, {identity, 0, 0x0101, identity});
  }

  // The value of the table, and the one the station last received for it.
  uint16_t Table() const { return station.Plates[0].Ao[0].get(); }
  uint16_t Received() const { return peer->registers[station.Plates[0].AoRegister.get()]; }

  CcStation& station = Db().CcStations[0];
  test::FakeStation* peer = nullptr;
  test::FakeCard* card = nullptr;
};

TEST_F(ConcurrentStoresTest, TheStationGetsTheTablesValueWhateverTheInterleaving) {
  platform::StartThread(&StationThread, &station, "station thread 1");
  static SecondHost second;
  platform::StartThread(&StoreTwice, &second, "second host");
  for (int ms = 0; ms < 5000 && station.InputsRead.get() == 0; ++ms) PlatformAdvance(1);
  ASSERT_EQ(station.InputsRead.get(), 1);

  std::string wrong;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    const uint16_t held = Table();
    second.first_value = static_cast<uint16_t>(held + 1);
    second.second_value = static_cast<uint16_t>(held + 2);
    second.at = PlatformTickCount() + 50;
    PlatformInterleave(seed, 8, 256);
    second.done = false;
    uint32_t quiet_from = ~0u;  // the host stores on for 200 ms after the second host's last store
    while (PlatformTickCount() < quiet_from) {
      SetAoAD(address, &held);
      PlatformAdvance(1);
      if (second.done && quiet_from == ~0u) quiet_from = PlatformTickCount() + 200;
    }
    PlatformInterleave(0, 0, 0);
    // Held back long enough, the station may have been lost meanwhile: the
    // host clears the fault flag, and the station writes what is dirty.
    host->fault_flags = 0;
    for (int ms = 0; ms < 30000 && station.InputsRead.get() == 0; ++ms) PlatformAdvance(1);
    ASSERT_EQ(station.InputsRead.get(), 1) << "seed " << seed;
    PlatformAdvance(1000);
    if (Received() != Table())
      wrong += "seed " + std::to_string(seed) + ": table " + std::to_string(Table()) + ", station " +
               std::to_string(Received()) + "\n";
  }
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace pb
