// A station's requests reach it whole, in virtual time with interleaving
// over a fixed range of seeds: the station thread may be held anywhere in the
// middle of placing a request in the image while the card thread copies the
// station's bytes to the card, and still the simulated station hears only
// whole frames of its link (a half-placed frame, the new sequence number with
// the old frame's rest, fails its CRC at best).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "tests/station/support/station_plant.h"

namespace pb {
namespace {

using test::AdvanceUntil;

constexpr uint16_t identity = 0x5A31;
constexpr uint64_t seeds = 200;

class WholeRequestsTest : public test::PlantTest<test::StationPlant> {};

TEST_F(WholeRequestsTest, TheStationHearsOnlyWholeFramesWhateverTheInterleaving) {
  // Large blocks, so that requests of every length follow each other.
  plant_ = new test::StationPlant({{7, 1, identity,
                                    {{.plate_no = 1, .ai_count = 60, .di_words = 2, .ao_count = 40, .do_words = 2},
                                     {.plate_no = 2, .ai_count = 30, .ao_count = 50}}}});
  ASSERT_EQ(plant_->Init(), 0);
  ASSERT_TRUE(AdvanceUntil([] { return Db().CcStations[0].InputsRead.get() == 1; }, 20000));
  sim::CcStationModel& station = plant_->Station(0);
  const uint32_t served_before = station.RequestCount(sim::function_read_block);

  std::string torn;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    PlatformInterleave(static_cast<uint32_t>(seed), 16, 8);
    for (int ms = 0; ms < 200; ++ms) {
      const uint16_t value = static_cast<uint16_t>(seed * 200 + ms);
      SetAoAD(test::Point(1, 1, static_cast<unsigned>(ms % 40)), &value);  // outputs to write, every pass
      PlatformAdvance(1);
    }
    PlatformInterleave(0, 0, 0);
    if (station.MalformedFrames() != 0 && torn.empty())
      torn = "seed " + std::to_string(seed) + ": " + std::to_string(station.MalformedFrames()) + " malformed frames";
  }
  EXPECT_EQ(torn, "");
  // The station kept being served meanwhile.
  EXPECT_GT(station.RequestCount(sim::function_read_block), served_before + seeds);
  EXPECT_GT(station.RequestCount(sim::function_write_block), 0u);
}

}  // namespace
}  // namespace pb
