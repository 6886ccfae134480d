// A station's change of configuration against host reads and stores that the
// interleaving of virtual time preempts anywhere, over a fixed range of
// seeds. The station turns between two configurations, A and B, each with
// its own identity, so that the input block of the one is invalid for the
// other: the station is unconfigured and takes the other configuration.
// Plate 9 is B's alone, so every time B is taken it is new and holds 0 until
// B's first input block is in. No read of it may return 0 with another value
// than the ones B's input block gives it, and no store into it may return 0
// unless the station, as it stands when the store returns, is configured with
// B (nothing runs between a call's last step and its return).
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

constexpr int points = 4;
constexpr uint64_t seeds = 1000;

// Kept for the whole process: the library threads use it to the end.
HostStatusBlock* host = new HostStatusBlock{};

struct Configuration {
  uint16_t identity;
  std::vector<PlateDescriptor> plates;
  uint16_t input_base;  // the first input register's value; the others count up
};
const Configuration a{0x4A21, {{.plate_no = 3, .ai_count = points, .ao_count = points}}, 0x1000};
const Configuration b{0x4B22,
                      {{.plate_no = 3, .ai_count = points, .ao_count = points},
                       {.plate_no = 9, .ai_count = points, .ao_count = points}},
                      0x2000};

uint16_t Address(int plate, int point) { return static_cast<uint16_t>(1 << 12 | plate << 8 | point); }

// The test's own look at the station, right after a call returned, is no
// preemption point: nothing runs between the call's return and the look.
template <typename Look>
bool Unpreempted(Look look) {
  const bool on = platform::interleaving::on.exchange(false);
  const bool seen = look();
  platform::interleaving::on.store(on);
  return seen;
}

class ConfigurationChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseVirtualTime(1000);
    test::LoadOneStation(station, host);
    peer = new test::FakeStation(5);  // the card thread keeps using both
    card = new test::FakeCard(station, *peer);
    card->Start();
  }

  void Serve(const Configuration& c) {
    const std::vector<PlateDescriptor> packed = PackedPlates(c.plates);
    test::StoreRegisters(*peer, config_block_register, ConfigBlock(c.identity, packed));
    std::vector<uint16_t> block{c.identity, 0};
    for (int k = 0; k < points * static_cast<int>(c.plates.size()); ++k)
      block.push_back(static_cast<uint16_t>(c.input_base + k));
    block.push_back(c.identity);
    test::StoreRegisters(*peer, input_base_register, block);
  }
  bool Configured(const Configuration& c) const {
    return station.Offline.get() == 0 && station.StationId.get() == c.identity;
  }
  int PositionOf(uint16_t plate_no) const {
    for (int j = 0; j < station.PlateCount.get() && j < station_plates_max; ++j)
      if (station.Plates[j].PlateNo.get() == plate_no) return j;
    return -1;
  }
  bool Took(const Configuration& c) const {
    return station.StationId.get() == c.identity && station.InputsRead.get() == 1;
  }

  CcStation& station = Db().CcStations[0];
  test::FakeStation* peer = nullptr;
  test::FakeCard* card = nullptr;
};

TEST_F(ConfigurationChangeTest, ANewPlateIsReadOnlyWithItsInputsAndStoredOnlyWhileConfigured) {
  Serve(a);
  platform::StartThread(&StationThread, &station, "station thread 1");
  for (int ms = 0; ms < 5000 && !Took(a); ++ms) PlatformAdvance(1);
  ASSERT_TRUE(Took(a));

  std::string wrong;
  int answered = 0, stored = 0;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    const Configuration& next = seed % 2 == 1 ? b : a;
    // The station's own change, 100 ms into the round, whatever the host is doing then.
    const uint32_t change_at = PlatformTickCount() + 100;
    peer->on_request = [&, change_at](const test::Frame&, std::vector<uint8_t>&) {
      if (PlatformTickCount() >= change_at) Serve(next);
      return true;
    };
    PlatformInterleave(seed, 8, 128);
    for (int ms = 0; ms < 20000 && !Took(next); ++ms) {
      PlatformAdvance(1);
      for (int k = 0; k < points; ++k) {
        uint16_t value = 0;
        if (GetAiAD(Address(9, k), &value) != 0) continue;
        ++answered;
        if (value != b.input_base + points + k)
          wrong += "seed " + std::to_string(seed) + ": 9." + std::to_string(k) + " = " + std::to_string(value) + "\n";
      }
      for (int k = 0; k < points; ++k) {
        const uint16_t value = static_cast<uint16_t>(seed << 8 | k);
        if (SetAoAD(Address(9, k), &value) != 0) continue;
        ++stored;
        if (!Unpreempted([&] { return Configured(b) && PositionOf(9) >= 0; }))
          wrong += "seed " + std::to_string(seed) + ": 9." + std::to_string(k) + " stored unconfigured\n";
      }
    }
    PlatformInterleave(0, 0, 0);
    for (int ms = 0; ms < 20000 && !Took(next); ++ms) PlatformAdvance(1);
    ASSERT_TRUE(Took(next)) << "seed " << seed;
  }
  EXPECT_EQ(wrong, "");
  EXPECT_GT(answered, 0);
  EXPECT_GT(stored, 0);
}

}  // namespace
}  // namespace pb
