// Plate slaves from end to end in real time: the card thread, the plate
// thread and the host's thread on real threads, while this thread also looks
// at the simulated slaves. Proves the threaded build works and is race-free
// (it runs under ThreadSanitizer too); timing is tested in virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "plate/support/plate_plant.h"

namespace pb {
namespace {

using namespace std::chrono_literals;
using test::Point;

// Polls until done() holds, beating the host's heartbeat meanwhile.
bool WaitFor(HostStatusBlock& host, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return test::WaitFor(
      [&] {
        StoreRelaxed(host.heartbeat, static_cast<uint16_t>(LoadRelaxed(host.heartbeat) + 1));
        return done();
      },
      limit);
}

TEST(PlateRealTimeTest, ValuesTravelBothWaysWhileEveryThreadRuns) {
  auto* plant = new test::PlatePlant({
      {2, 0, {.ai_num = 3, .di_num = 20, .ao_num = 2, .do_num = 17, .read_area = 9, .write_area = 8}},
      {3, 1, {.ai_num = 1, .di_num = 8, .ao_num = 1, .do_num = 8, .read_area = 3, .write_area = 4}},
  });  // outlives the driver's threads
  ASSERT_EQ(plant->Init(), 0);
  HostStatusBlock& host = plant->Host();
  sim::PlateSlaveModel& slave = plant->Slave(0);

  // The card's start-up alone sleeps 4.6 s.
  ASSERT_TRUE(WaitFor(host, [&] { return (LoadRelaxed(host.io_flags) & io_alive_bit) != 0; }, 30s));

  // About a second of traffic in both directions.
  const auto end = std::chrono::steady_clock::now() + 1s;
  uint16_t n = 0;
  while (std::chrono::steady_clock::now() < end) {
    ++n;
    slave.SetAnalogInput(1, n);
    slave.SetDigitalInput(19, (n & 1) != 0);
    const int32_t on = n & 1;
    ASSERT_EQ(SetAoAD(Point(2, 0, 1), &n), 0);
    ASSERT_EQ(SetDoAD(Point(2, 0, 16), &on), 0);
    uint16_t ai = 0;
    int32_t di = 0;
    ASSERT_EQ(GetAiAD(Point(2, 0, 1), &ai), 0);
    ASSERT_EQ(GetDiAD(Point(2, 0, 19), &di), 0);
    (void)slave.AnalogOutput(1);
    StoreRelaxed(host.heartbeat, n);
    std::this_thread::sleep_for(1ms);
  }

  // The last values written arrive at both ends.
  const uint16_t last_in = 0x1234;
  const uint16_t last_out = 0x4321;
  const int32_t on = 1;
  slave.SetAnalogInput(1, last_in);
  slave.SetDigitalInput(19, true);
  ASSERT_EQ(SetAoAD(Point(2, 0, 1), &last_out), 0);
  ASSERT_EQ(SetDoAD(Point(2, 0, 16), &on), 0);
  EXPECT_TRUE(WaitFor(
      host,
      [&] {
        uint16_t ai = 0;
        int32_t di = 0;
        return GetAiAD(Point(2, 0, 1), &ai) == 0 && ai == last_in && GetDiAD(Point(2, 0, 19), &di) == 0 &&
               di == 1 && slave.AnalogOutput(1) == last_out && slave.DigitalOutput(16);
      },
      5s));
  EXPECT_EQ(Db().BusOffline.get(), 0);
}

}  // namespace
}  // namespace pb
