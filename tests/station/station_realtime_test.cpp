// CC stations from end to end in real time: the card thread, the station
// thread and the host's thread on real threads, while this thread also looks
// at the simulated station. Proves the threaded build works and is race-free
// (it runs under ThreadSanitizer too); timing is tested in virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "tests/station/support/station_plant.h"

namespace pb {
namespace {

using namespace std::chrono_literals;
using test::Point;
using test::WaitFor;

TEST(StationRealTimeTest, ValuesAndCommandsTravelWhileEveryThreadRuns) {
  constexpr uint16_t identity = 0x2468;
  auto* plant = new test::StationPlant(
      {{4, 1, identity,
        {{.plate_no = 1, .type = 0x11, .ai_count = 4, .di_words = 1, .ao_count = 4, .do_words = 1},
         {.plate_no = 17, .type = 0x12, .ai_count = 1, .di_words = 1, .ao_count = 1, .do_words = 1}}}},
      {{3, 0, {.ai_num = 1, .di_num = 8, .ao_num = 1, .do_num = 8, .read_area = 3, .write_area = 3}}});
  // outlives the driver's threads
  ASSERT_EQ(plant->Init(), 0);
  sim::CcStationModel& station = plant->Station(0);
  const CcStation& record = Db().CcStations[0];

  // The card's start-up alone sleeps 4.6 s.
  ASSERT_TRUE(WaitFor([&] { return record.StationId.get() == identity; }, 30s));
  // Its points answer from its first input block on.
  ASSERT_TRUE(WaitFor(
      [&] {
        uint16_t ai = 0;
        return GetAiAD(Point(1, 1, 2), &ai) == 0;
      },
      5s));

  // About a second and a half of traffic both ways, with a command now and then.
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  uint16_t n = 0;
  const int32_t zero = 0, one = 1;
  while (std::chrono::steady_clock::now() < end) {
    ++n;
    station.SetAnalogInput(0, 2, n);
    station.SetDigitalInput(1, 3, (n & 1) != 0);
    ASSERT_EQ(SetAoAD(Point(1, 1, 3), &n), 0);
    const int32_t on = n & 1;
    ASSERT_EQ(SetDoAD(Point(2, 1, 15), &on), 0);
    if (n % 50 == 0) {
      const uint16_t a = static_cast<uint16_t>(1 + n % 32);
      ASSERT_EQ(SetAoAD(Point(1, 0, 0), &a), 0);
      ASSERT_EQ(SetDoAD(Point(1, 0, 0), &zero), 0);
      ASSERT_EQ(SetDoAD(Point(1, 0, 0), &one), 0);
    }
    uint16_t ai = 0;
    int32_t di = 0;
    ASSERT_EQ(GetAiAD(Point(1, 1, 2), &ai), 0);
    ASSERT_EQ(GetDiAD(Point(2, 1, 3), &di), 0);
    uint8_t info[1105];
    ASSERT_EQ(GetPlInfo(info), 1 + 5 + 2 * 2);
    (void)station.AnalogOutput(0, 3);
    std::this_thread::sleep_for(1ms);
  }

  // The last values arrive, and the last change is written.
  EXPECT_TRUE(WaitFor(
      [&] {
        uint16_t ai = 0;
        return GetAiAD(Point(1, 1, 2), &ai) == 0 && ai == n;
      },
      5s));
  EXPECT_TRUE(WaitFor([&] { return station.AnalogOutput(0, 3) == n; }, 5s));
  // Requests made before the last one was taken merge with it; the last one
  // always goes.
  const uint8_t last_a = static_cast<uint8_t>(1 + (n / 50 * 50) % 32);
  EXPECT_TRUE(WaitFor(
      [&] {
        std::vector<sim::StationCommandRecord> commands = station.Commands();
        return !commands.empty() && commands.back().param_a == last_a;
      },
      5s));
  EXPECT_LE(station.Commands().size(), n / 50u);
  EXPECT_EQ(record.FailCount.get(), 0);
  EXPECT_EQ(LoadRelaxed(plant->Host().fault_flags) & station_fault_bit, 0);
  EXPECT_NE(LoadRelaxed(plant->Host().io_flags) & io_alive_bit, 0);
}

}  // namespace
}  // namespace pb
