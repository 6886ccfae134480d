// Plate slaves from end to end in virtual time: the driver loaded from a
// ProfibusDrv.ini, the simulated master card with plate slaves on its bus,
// values travelling between the slaves and the host's point calls.
//
// Timeline on a card that needs no reset: start-up takes 4600 ms (three
// message steps of 100 + 300 ms with 1000 ms after each, and a fourth of
// 400 ms). From then on the card thread and the plate thread both pass every
// 10 ms at the same ticks, the card first. The card's bus cycle runs at the
// first port access of a card pass, before that pass moves any data.
#include <gtest/gtest.h>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "plate/support/plate_plant.h"

namespace pb {
namespace {

using test::AdvanceTo;
using test::AdvanceUntil;
using test::Point;

constexpr uint32_t card_startup_ms = 4600;
constexpr uint32_t card_started = test::plant_start_tick + card_startup_ms;
constexpr uint32_t pass_ms = 10;

// Station 2 plate 0 and station 3 plate 1.
const std::vector<test::PlateSlaveSection> sections = {
    {2, 0, {.ai_num = 3, .di_num = 20, .ao_num = 2, .do_num = 17, .read_area = 9, .write_area = 8}},
    {3, 1, {.ai_num = 1, .di_num = 8, .ao_num = 1, .do_num = 8, .read_area = 3, .write_area = 4}},
};
constexpr uint16_t station_2_bit = 1 << 1;
constexpr uint16_t station_3_bit = 1 << 2;

class PlateEndToEndTest : public test::PlantTest<test::PlatePlant> {
 protected:
  void Start(test::PlantOptions options = {}) {
    plant_ = new test::PlatePlant(sections, options);  // outlives the driver's threads
    ASSERT_EQ(plant_->Init(), 0);
    ASSERT_EQ(Db().PlateSlaveCount.get(), 2);
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(Db().PlateSlaves[k].InputOffset, plant_->InputOffset(k));
      ASSERT_EQ(Db().PlateSlaves[k].OutputOffset, plant_->OutputOffset(k));
    }
  }
};

TEST_F(PlateEndToEndTest, AliveBitMasksAndWatchdogAfterTheWarmUp) {
  // Without bus supervision the card thread leaves the masks alone, so every
  // mask write here is the plate thread's.
  Start({.check_offline = 0});
  HostStatusBlock& host = plant_->Host();
  PlatformAdvance(0);
  EXPECT_EQ(host.online_mask_a & (station_2_bit | station_3_bit), station_2_bit | station_3_bit)
      << "written once as the thread starts";
  host.online_mask_a = host.online_mask_b = 0;

  auto first = AdvanceUntil(
      [&] {
        return (LoadRelaxed(host.io_flags) & io_alive_bit) != 0 || LoadRelaxed(host.online_mask_a) != 0 ||
               LoadRelaxed(host.online_mask_b) != 0;
      },
      6000);
  ASSERT_TRUE(first);
  EXPECT_EQ(Db().ExchangeRequested.get(), 1);
  // The first refresh pass comes at the card's start; 20 warm-up passes
  // later the 21st writes the masks and sets the bit.
  EXPECT_EQ(*first, card_started + 20 * pass_ms);
  EXPECT_NE(host.io_flags & io_alive_bit, 0);
  EXPECT_EQ(host.online_mask_a, station_2_bit | station_3_bit);
  EXPECT_EQ(host.online_mask_b, station_2_bit | station_3_bit);

  // The host never moved its heartbeat: the 21st check calls the watchdog.
  PlatformAdvance(pass_ms);
  std::vector<sim::PortWrite> writes = plant_->Board().RedundancyWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].tick, card_started + 21 * pass_ms);
  EXPECT_EQ(writes[0].value, 0x80);  // nothing commanded yet: mode 0 with bit 7
}

TEST_F(PlateEndToEndTest, InputsReachGetAiADAndGetDiADOnePassLater) {
  Start();
  const uint32_t change = card_started + 30 * pass_ms;  // just after a card pass and a plate pass
  AdvanceTo(change);
  plant_->Slave(0).SetAnalogInput(1, 0x4321);
  plant_->Slave(0).SetDigitalInput(19, true);
  plant_->Slave(1).SetAnalogInput(0, 0xBEEF);
  plant_->Slave(1).SetDigitalInput(7, true);

  // The next card pass's bus cycle brings the bytes into the card, the same
  // pass copies them into the image, and the plate pass at that tick unpacks them.
  auto arrived = AdvanceUntil([] { return Ai(Point(2, 0, 1)) == 0x4321; }, 100);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(*arrived, change + pass_ms);
  EXPECT_EQ(Di(Point(2, 0, 19)), 1);
  EXPECT_EQ(Di(Point(2, 0, 18)), 0);
  EXPECT_EQ(Ai(Point(2, 0, 0)), 0);
  EXPECT_EQ(Ai(Point(3, 1, 0)), 0xBEEF);
  EXPECT_EQ(Di(Point(3, 1, 7)), 1);
  EXPECT_EQ(Di(Point(3, 1, 6)), 0);
}

TEST_F(PlateEndToEndTest, OutputsReachTheSlaveThreePassesLater) {
  Start();
  const uint32_t change = card_started + 30 * pass_ms;
  AdvanceTo(change);
  const uint16_t ao_a = 0x2345;
  const uint16_t ao_b = 0xA55A;
  const int32_t on = -1;  // any nonzero value is on
  ASSERT_EQ(SetAoAD(Point(2, 0, 1), &ao_a), 0);
  ASSERT_EQ(SetDoAD(Point(2, 0, 16), &on), 0);
  ASSERT_EQ(SetAoAD(Point(3, 1, 0), &ao_b), 0);
  ASSERT_EQ(SetDoAD(Point(3, 1, 7), &on), 0);

  // Plate pass at +10 packs them, card pass at +20 writes the output area,
  // the bus cycle of the card pass at +30 delivers them.
  PlatformAdvance(3 * pass_ms);
  sim::PlateSlaveModel& a = plant_->Slave(0);
  sim::PlateSlaveModel& b = plant_->Slave(1);
  EXPECT_EQ(a.AnalogOutput(1), ao_a);
  EXPECT_TRUE(a.DigitalOutput(16));
  EXPECT_FALSE(a.DigitalOutput(15));
  EXPECT_EQ(b.AnalogOutput(0), ao_b);
  EXPECT_TRUE(b.DigitalOutput(7));
  EXPECT_EQ(a.AnalogOutputChangedTick(1), change + 3 * pass_ms);
  EXPECT_EQ(a.DigitalOutputChangedTick(16), change + 3 * pass_ms);
  EXPECT_EQ(b.AnalogOutputChangedTick(0), change + 3 * pass_ms);
  EXPECT_EQ(b.DigitalOutputChangedTick(7), change + 3 * pass_ms);
  EXPECT_EQ(a.AnalogOutputChangedTick(0), std::nullopt);
  // Slave 2's four bytes: its analog word, its digital word, nothing else.
  EXPECT_EQ(b.LastOutputBytes(), (std::vector<uint8_t>{0x5A, 0xA5, 0x80, 0x00}));
}

TEST_F(PlateEndToEndTest, BusDownSetsBusOfflineAndClearsTheStations) {
  Start({.check_offline = 1, .offline_delay_ms = 500});
  const uint32_t last_good = card_started + 30 * pass_ms;
  AdvanceTo(last_good);
  HostStatusBlock& host = plant_->Host();
  ASSERT_EQ(host.online_mask_a & (station_2_bit | station_3_bit), station_2_bit | station_3_bit);
  plant_->Card().SetBusDown(true);

  // Down passes every 100 ms from +10; the one at +510 is the first more than
  // 500 ms after the last good pass.
  auto offline = AdvanceUntil([] { return Db().BusOffline.get() != 0; }, 2000);
  ASSERT_TRUE(offline);
  EXPECT_EQ(*offline, last_good + 510);
  uint16_t ai = 0;
  int32_t di = 0;
  const uint16_t ao = 1;
  EXPECT_EQ(GetAiAD(Point(2, 0, 0), &ai), 1);
  EXPECT_EQ(GetDiAD(Point(3, 1, 0), &di), 1);
  EXPECT_EQ(SetAoAD(Point(2, 0, 0), &ao), 1);
  // The plate pass at the same tick recomputes the masks.
  EXPECT_EQ(host.online_mask_a & (station_2_bit | station_3_bit), 0);
  EXPECT_EQ(host.online_mask_b & (station_2_bit | station_3_bit), 0);

  // Back up: the next pass (at +610) settles for 300 ms before it clears BusOffline.
  plant_->Card().SetBusDown(false);
  auto online = AdvanceUntil([] { return Db().BusOffline.get() == 0; }, 2000);
  ASSERT_TRUE(online);
  EXPECT_EQ(*online, last_good + 910);
  EXPECT_EQ(GetAiAD(Point(2, 0, 0), &ai), 0);
  EXPECT_EQ(host.online_mask_a & (station_2_bit | station_3_bit), station_2_bit | station_3_bit);
}

}  // namespace
}  // namespace pb
