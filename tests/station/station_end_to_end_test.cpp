// CC stations from end to end in virtual time: the driver loaded from a
// ProfibusDrv.ini, the simulated master card with simulated stations (and
// plate slaves) on its bus, values travelling between the stations' plates
// and the host's point calls, commands, queries, loss and recovery.
#include <gtest/gtest.h>

#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "tests/station/support/station_plant.h"

namespace pb {
namespace {

using test::AdvanceUntil;
using test::Point;

constexpr uint16_t identity = 0x1234;
constexpr uint8_t cc_no = 3;

// Station numbers 1 and 2: plates 0 and 1 under 1, plate 17 under 2 as index 1.
const std::vector<sim::CcPlate> plates = {
    {.plate_no = 0, .type = 0x11, .ai_count = 4, .di_words = 1, .ao_count = 2, .do_words = 1},
    {.plate_no = 1, .type = 0x12, .ai_count = 2, .di_words = 2, .ao_count = 3, .do_words = 2},
    {.plate_no = 17, .type = 0x13, .ai_count = 1, .di_words = 1, .ao_count = 1, .do_words = 1},
};
constexpr int config_registers = 3 + 8 * 3;
constexpr int input_registers = 3 + (4 + 1) + (2 + 2) + (1 + 1);
constexpr uint16_t station_bits = 0x0003;  // station numbers 1 and 2

class StationEndToEndTest : public test::PlantTest<test::StationPlant> {
 protected:
  void Start() {
    // A plate slave under station number 3 besides the station.
    plant_ = new test::StationPlant({{cc_no, 1, identity, plates}},
                                    {{3, 0, {.ai_num = 1, .di_num = 8, .ao_num = 1, .do_num = 8,
                                             .read_area = 3, .write_area = 3}}});  // outlives the driver
    ASSERT_EQ(plant_->Init(), 0);
    ASSERT_EQ(Db().CcStationCount.get(), 1);
  }
  void StartConfigured() {
    Start();
    ASSERT_TRUE(AdvanceUntil([this] { return station().StationId.get() != 0; }, 10000));
    PlatformAdvance(100);
  }

  CcStation& station() { return Db().CcStations[0]; }
  sim::CcStationModel& model() { return plant_->Station(0); }
  HostStatusBlock& host() { return plant_->Host(); }
};

TEST_F(StationEndToEndTest, StationIsConfiguredWithThreeRegistersFirstThenTheWholeBlock) {
  Start();
  uint16_t value = 0;
  EXPECT_EQ(GetAiAD(Point(1, 1, 0), &value), 1) << "offline until its configuration is read";
  ASSERT_TRUE(AdvanceUntil([this] { return station().StationId.get() == identity; }, 10000));
  EXPECT_EQ(station().Offline.get(), 0);
  EXPECT_EQ(station().PlateCount.get(), 3);
  EXPECT_EQ(station().InputRegisterCount, input_registers);
  PlatformAdvance(100);
  std::vector<test::BusFrame> frames = plant_->Frames(0);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].function, 3);
  EXPECT_EQ(frames[0].first, 0x500);
  EXPECT_EQ(frames[0].count, 3);
  EXPECT_EQ(frames[1].first, 0x500);
  EXPECT_EQ(frames[1].count, config_registers);
  EXPECT_EQ(frames[2].first, 0);
  EXPECT_EQ(frames[2].count, input_registers);
  EXPECT_EQ(host().online_mask_a & station_bits, station_bits);
  EXPECT_EQ(host().online_mask_b & station_bits, station_bits);
  EXPECT_NE(host().io_flags & io_alive_bit, 0);
  EXPECT_EQ(host().fault_flags & station_fault_bit, 0);
  // The diagnostic points of plate 0.
  EXPECT_EQ(Ai(Point(1, 0, 0)), identity);
  EXPECT_EQ(Ai(Point(1, 0, 1)), station().RequestCount.get());
  EXPECT_EQ(Ai(Point(1, 0, 2)), 0);
}

TEST_F(StationEndToEndTest, InputsReachGetAiADAndGetDiAD) {
  StartConfigured();
  model().SetAnalogInput(0, 3, 0xBEEF);
  model().SetAnalogInput(1, 1, 0x0102);
  model().SetDigitalInput(1, 20, true);
  model().SetAnalogInput(2, 0, 0x0777);
  model().SetDigitalInput(2, 15, true);
  ASSERT_TRUE(AdvanceUntil([] { return Ai(Point(1, 0, 3)) == 0xBEEF; }, 1000));
  EXPECT_EQ(Ai(Point(1, 1, 1)), 0x0102);
  EXPECT_EQ(Di(Point(1, 1, 20)), 1);
  EXPECT_EQ(Di(Point(1, 1, 19)), 0);
  EXPECT_EQ(Ai(Point(2, 1, 0)), 0x0777);  // plate 17
  EXPECT_EQ(Di(Point(2, 1, 15)), 1);
  uint16_t value = 0;
  EXPECT_EQ(GetAiAD(Point(1, 1, 2), &value), 4) << "plate 1 has two analog inputs";
}

// Between a configuration and its first input block the plates hold no
// input of the station's (none yet, or the last ones from before): the host
// is told the station is not ready, not given those values.
TEST_F(StationEndToEndTest, InputsAreServedFromTheFirstInputBlockOn) {
  Start();
  model().SetAnalogInput(0, 3, 0xBEEF);
  ASSERT_TRUE(AdvanceUntil([this] { return station().StationId.get() != 0; }, 10000));
  uint16_t value = 0x5555;
  EXPECT_EQ(GetAiAD(Point(1, 0, 3), &value), 0xFF);
  EXPECT_EQ(value, 0x5555);
  ASSERT_TRUE(AdvanceUntil([&] { return GetAiAD(Point(1, 0, 3), &value) == 0; }, 1000));
  EXPECT_EQ(value, 0xBEEF);
}

TEST_F(StationEndToEndTest, OutputsReachTheStationAndAreWrittenThreeTimes) {
  StartConfigured();
  ASSERT_EQ(model().OutputBlockWrites(), 0u) << "clean at load";
  const uint16_t ao = 0x4242, ao17 = 0x0101;
  const int32_t on = 5;
  ASSERT_EQ(SetAoAD(Point(1, 1, 2), &ao), 0);
  ASSERT_EQ(SetDoAD(Point(1, 1, 17), &on), 0);
  ASSERT_EQ(SetAoAD(Point(2, 1, 0), &ao17), 0);
  ASSERT_TRUE(AdvanceUntil([this] { return model().AnalogOutput(1, 2) == 0x4242; }, 1000));
  EXPECT_TRUE(model().DigitalOutput(1, 17));
  EXPECT_FALSE(model().DigitalOutput(1, 16));
  EXPECT_EQ(model().AnalogOutput(2, 0), 0x0101);
  PlatformAdvance(1000);
  EXPECT_EQ(model().OutputBlockWrites(), 3u);
  EXPECT_EQ(model().OutputMarkerErrors(), 0u);
  EXPECT_EQ(station().OutputsDirty.get(), 0);
  // The same value again changes nothing; a new one is written three times.
  ASSERT_EQ(SetAoAD(Point(1, 1, 2), &ao), 0);
  PlatformAdvance(500);
  EXPECT_EQ(model().OutputBlockWrites(), 3u);
  const uint16_t ao2 = 0x4343;
  ASSERT_EQ(SetAoAD(Point(1, 1, 2), &ao2), 0);
  PlatformAdvance(500);
  EXPECT_EQ(model().OutputBlockWrites(), 6u);
  EXPECT_EQ(model().AnalogOutput(1, 2), 0x4343);
}

TEST_F(StationEndToEndTest, CommandReachesTheFirmwareOncePerRequest) {
  StartConfigured();
  const uint16_t a = 7, b = 9;
  const int32_t one = 1, zero = 0;
  ASSERT_EQ(SetAoAD(Point(1, 0, 0), &a), 0);
  ASSERT_EQ(SetAoAD(Point(1, 0, 1), &b), 0);
  ASSERT_EQ(SetDoAD(Point(1, 0, 0), &one), 0);
  PlatformAdvance(500);
  std::vector<sim::StationCommandRecord> commands = model().Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].param_a, 7);
  EXPECT_EQ(commands[0].param_b, 9);
  EXPECT_EQ(station().CommandPending.get(), 0);
  ASSERT_EQ(SetDoAD(Point(1, 0, 0), &one), 0);  // the trigger still holds 1
  PlatformAdvance(500);
  EXPECT_EQ(model().Commands().size(), 1u);
  ASSERT_EQ(SetDoAD(Point(1, 0, 0), &zero), 0);
  ASSERT_EQ(SetDoAD(Point(1, 0, 0), &one), 0);
  PlatformAdvance(500);
  EXPECT_EQ(model().Commands().size(), 2u);
  // Command points are not outputs of plate 0.
  EXPECT_EQ(model().OutputBlockWrites(), 0u);
}

TEST_F(StationEndToEndTest, QueriesReportTheStation) {
  StartConfigured();
  uint8_t check[32];
  ASSERT_EQ(IOStationCheck(1, check), 32);
  // Plate 0 takes the station's entry 0.
  EXPECT_EQ(check[0], 0x91);
  EXPECT_EQ(check[1], 0);
  EXPECT_EQ(check[2], 0x92);
  EXPECT_EQ(check[3], 0);
  for (int i = 4; i < 32; ++i) EXPECT_EQ(check[i], 0xFF) << i;
  ASSERT_EQ(IOStationCheck(2, check), 32);
  EXPECT_EQ(check[0], 0xFF);
  EXPECT_EQ(check[2], 0x93);

  uint8_t record[552] = {};
  ASSERT_EQ(SinglePlateRequest(1, 0, record), 20);
  EXPECT_EQ(record[0], 0x40);
  EXPECT_EQ(record[8] | record[9] << 8, identity);
  EXPECT_EQ(record[10] | record[11] << 8, station().RequestCount.get());
  model().SetAnalogInput(1, 0, 0x3456);
  PlatformAdvance(100);
  ASSERT_EQ(SinglePlateRequest(1, 1, record), 8 + 2 * 2 + 32 / 8 + 2 * 3 + 32 / 8);
  EXPECT_EQ(record[0], 0x92);
  EXPECT_EQ(record[2], 2);
  EXPECT_EQ(record[3], 32);
  EXPECT_EQ(record[4], 3);
  EXPECT_EQ(record[5], 32);
  EXPECT_EQ(record[8] | record[9] << 8, 0x3456);

  uint8_t info[1105] = {};
  ASSERT_EQ(GetPlInfo(info), 12);
  EXPECT_EQ(std::vector<uint8_t>(info, info + 12),
            (std::vector<uint8_t>{1, cc_no, 1, 0x34, 0x12, 3, 0, 0x91, 1, 0x92, 17, 0x93}));
}

TEST_F(StationEndToEndTest, SilentStationIsLostAfterNineFailuresAndRecovers) {
  StartConfigured();
  const uint16_t ao = 0x0F0F;
  ASSERT_EQ(SetAoAD(Point(1, 1, 0), &ao), 0);
  PlatformAdvance(500);
  ASSERT_EQ(model().OutputBlockWrites(), 3u);

  model().SetSilentUntilCleared();
  std::vector<uint32_t> failures;
  uint16_t fails = 0;
  ASSERT_TRUE(AdvanceUntil(
      [&] {
        if (station().FailCount.get() != fails) {
          fails = station().FailCount.get();
          failures.push_back(PlatformTickCount());
        }
        return station().Offline.get() == 1;
      },
      30000));
  ASSERT_EQ(failures.size(), 9u);
  for (size_t k = 1; k < failures.size(); ++k) EXPECT_EQ(failures[k] - failures[k - 1], 2000u) << k;
  EXPECT_EQ(station().FailCount.get(), 9);
  EXPECT_EQ(station().StationId.get(), 0);
  EXPECT_NE(host().fault_flags & station_fault_bit, 0);
  // The card thread's next supervision pass clears the station's bits.
  PlatformAdvance(20);
  EXPECT_EQ(host().online_mask_a & station_bits, 0);
  EXPECT_EQ(host().online_mask_b & station_bits, 0);
  uint16_t value = 0;
  EXPECT_EQ(GetAiAD(Point(1, 1, 0), &value), 1);
  uint8_t info[1105];
  ASSERT_EQ(GetPlInfo(info), 3);
  EXPECT_EQ(info[1], 0xFF);
  EXPECT_EQ(info[2], 1);

  // The station answers again; requests go out once the host clears the
  // fault bit, which closed the output gate.
  model().ClearSilent();
  PlatformAdvance(5000);
  EXPECT_EQ(station().Offline.get(), 1);
  StoreRelaxed(host().fault_flags, uint8_t{0});
  ASSERT_TRUE(AdvanceUntil([this] { return station().StationId.get() == identity; }, 30000));
  EXPECT_EQ(station().FailCount.get(), 0);
  PlatformAdvance(500);
  EXPECT_EQ(host().online_mask_a & station_bits, station_bits);
  // Configured afresh, and its outputs written three more times.
  EXPECT_EQ(model().OutputBlockWrites(), 6u);
  EXPECT_EQ(model().AnalogOutput(1, 0), 0x0F0F);
}

// Outputs belong to the plate number: when the station's plates are removed,
// added or reordered, a plate that stays keeps the outputs the host set for
// it, wherever it now sits, and a plate new to the list starts at 0.
TEST_F(StationEndToEndTest, OutputsFollowThePlateWhenThePlatesChange) {
  const sim::CcPlate plate_1{.plate_no = 1, .type = 0x11, .ai_count = 1, .ao_count = 1};
  const sim::CcPlate plate_2{.plate_no = 2, .type = 0x12, .ai_count = 1, .ao_count = 2};
  const sim::CcPlate plate_3{.plate_no = 3, .type = 0x13, .ai_count = 1, .ao_count = 2, .do_words = 1};
  const sim::CcPlate plate_4{.plate_no = 4, .type = 0x14, .ai_count = 1, .ao_count = 2};
  plant_ = new test::StationPlant({{cc_no, 1, identity, sim::LayOutPlates({plate_1, plate_2, plate_3})}});
  ASSERT_EQ(plant_->Init(), 0);
  ASSERT_TRUE(AdvanceUntil([this] { return station().StationId.get() != 0; }, 10000));
  const uint16_t for_2 = 0x1111, for_3 = 0x2222;
  const int32_t on = 1;
  ASSERT_EQ(SetAoAD(Point(1, 2, 0), &for_2), 0);
  ASSERT_EQ(SetAoAD(Point(1, 3, 0), &for_3), 0);
  ASSERT_EQ(SetDoAD(Point(1, 3, 4), &on), 0);
  constexpr uint16_t m = 0xE234;  // the output marker of identity 0x1234
  ASSERT_TRUE(AdvanceUntil(
      [this] { return model().OutputBlock() == std::vector<uint16_t>{m, 0, 0, 0x1111, 0, 0x2222, 0, 0x0010, m}; },
      2000));

  struct Step {
    const char* name;
    std::vector<sim::CcPlate> plates;
    std::vector<uint16_t> block;
  } steps[] = {
      {"plate 2 removed", {plate_1, plate_3}, {m, 0, 0, 0x2222, 0, 0x0010, m}},
      {"reordered, plate 4 new", {plate_4, plate_3, plate_1}, {m, 0, 0, 0, 0x2222, 0, 0, 0x0010, m}},
      {"plate 2 back, new again", {plate_3, plate_2}, {m, 0, 0x2222, 0, 0, 0, 0x0010, m}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const uint32_t writes = model().OutputBlockWrites();
    model().SetPlates(sim::LayOutPlates(step.plates));
    // The old layout's input block no longer matches: the station is
    // configured afresh, and the host lets outputs through again.
    ASSERT_TRUE(AdvanceUntil([this] { return (host().fault_flags & station_fault_bit) != 0; }, 2000));
    StoreRelaxed(host().fault_flags, uint8_t{0});
    ASSERT_TRUE(AdvanceUntil([&] { return model().OutputBlockWrites() >= writes + 3; }, 20000));
    PlatformAdvance(500);
    EXPECT_EQ(model().OutputBlock(), step.block);
    EXPECT_EQ(model().OutputBlockWrites(), writes + 3) << "written three times, then clean";
    EXPECT_EQ(model().OutputMarkerErrors(), 0u);
  }
  // The host's view agrees: plate 2 is back with nothing set.
  const uint16_t for_2_again = 0x3333;
  ASSERT_EQ(SetAoAD(Point(1, 2, 1), &for_2_again), 0);
  ASSERT_TRUE(AdvanceUntil([this] { return model().AnalogOutput(1, 1) == 0x3333; }, 2000));
  EXPECT_EQ(model().AnalogOutput(1, 0), 0);
  EXPECT_EQ(model().AnalogOutput(0, 0), 0x2222);
}

// The card's 1536-byte areas full: 13 stations of 32 plates, and plate
// slaves in the 80 bytes left.
TEST_F(StationEndToEndTest, LargestPlantRuns) {
  constexpr int stations = 13;
  std::vector<sim::CcPlate> full;
  for (int p = 0; p < station_plates_max; ++p) {
    full.push_back({.plate_no = static_cast<uint8_t>(p), .type = 0x21, .ai_count = 1, .di_words = 1,
                    .ao_count = 1, .do_words = 1});
  }
  std::vector<test::StationSection> sections;
  for (int k = 0; k < stations; ++k) {
    sections.push_back({static_cast<uint8_t>(k + 1), static_cast<uint8_t>(2 * k + 1),
                        static_cast<uint16_t>(0x0100 + k), full});
  }
  std::vector<test::PlateSlaveSection> slaves = {
      {0, 0, {.ai_num = 4, .di_num = 16, .ao_num = 4, .do_num = 16, .read_area = 40, .write_area = 40}},
      {0, 1, {.ai_num = 4, .di_num = 16, .ao_num = 4, .do_num = 16, .read_area = 40, .write_area = 40}},
  };
  plant_ = new test::StationPlant(sections, slaves, {.first_station = 1, .last_station = 26});
  ASSERT_EQ(plant_->Init(), 0);
  ASSERT_EQ(Db().CcStationCount.get(), stations);
  ASSERT_EQ(Db().PlateSlaves[1].InputOffset + Db().PlateSlaves[1].ReadArea, card_area_bytes);

  ASSERT_TRUE(AdvanceUntil(
      [] {
        for (int k = 0; k < stations; ++k)
          if (Db().CcStations[k].StationId.get() == 0) return false;
        return true;
      },
      20000));
  for (int k = 0; k < stations; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Db().CcStations[k].PlateCount.get(), station_plates_max);
    EXPECT_EQ(Db().CcStations[k].InputRegisterCount, 3 + 2 * station_plates_max);
    plant_->Station(k).SetAnalogInput(31, 0, static_cast<uint16_t>(0x5000 + k));
  }
  plant_->Slave(1).SetAnalogInput(3, 0x6161);
  // Station 7 (station numbers 15 and 16) is the last one a PointAddress reaches.
  const uint16_t ao = 0x7777;
  ASSERT_EQ(SetAoAD(Point(15, 5, 0), &ao), 0);
  PlatformAdvance(2000);
  for (int k = 0; k < stations; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Db().CcStations[k].Plates[31].Ai[0].get(), 0x5000 + k);
    EXPECT_EQ(Db().CcStations[k].FailCount.get(), 0);
  }
  EXPECT_EQ(Ai(Point(0, 1, 3)), 0x6161);
  EXPECT_EQ(plant_->Station(7).AnalogOutput(5, 0), 0x7777);
  EXPECT_EQ(plant_->Station(7).OutputBlockWrites(), 3u);
  EXPECT_EQ(host().online_mask_a, 0xFFFF);
  EXPECT_EQ(host().fault_flags & station_fault_bit, 0);
}

}  // namespace
}  // namespace pb
