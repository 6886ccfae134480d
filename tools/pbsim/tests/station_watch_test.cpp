// What the tool makes of a station's requests: failures counted as the
// driver counts them, and cycle times without the passes that span a
// configuration.
#include "tools/pbsim/host/station_watch.h"

#include <gtest/gtest.h>

namespace pbsim {
namespace {

pb::sim::HeardRequest Read(uint32_t tick, uint16_t first, bool answered = true) {
  pb::sim::HeardRequest h;
  h.tick = tick;
  h.function = pb::sim::function_read_block;
  h.first_register = first;
  h.registers = 3;
  h.answered = answered;
  return h;
}

TEST(StationWatch, FirstPassAfterTheConfigurationIsLeftOutOfTheCycleTimes) {
  StationWatch watch("station 1");
  watch.State(4620, HostState::offline, false);
  watch.Requests(4630, {Read(4625, 0x500)}, 1, 0, "", "");
  watch.State(4640, HostState::online, false);
  // The first cyclic pass: its CycleTime is the time since the last pass
  // before the configuration (here the tick count itself).
  watch.Requests(4650, {Read(4641, 0)}, 1, 0, "", "");
  watch.Cycle(4650, 4641);
  watch.Requests(4730, {Read(4721, 0)}, 1, 0, "", "");
  watch.Cycle(4730, 80);
  // No new pass began: the same CycleTime is not counted again.
  watch.Cycle(4740, 80);
  watch.Requests(4810, {Read(4801, 0)}, 1, 0, "", "");
  watch.Cycle(4810, 80);
  ASSERT_EQ(watch.Cycles().size(), 2u);
  EXPECT_EQ(watch.Cycles()[0].cycle_ms, 80);
  EXPECT_EQ(watch.Cycles()[0].t_ms, 4721u);
  EXPECT_EQ(watch.Cycles()[1].t_ms, 4801u);
}

TEST(StationWatch, PassBeginningBeforeAnInvalidBlockIsLeftOut) {
  StationWatch watch("station 1");
  watch.State(990, HostState::offline, false);
  watch.State(1000, HostState::online, false);
  watch.Requests(1010, {Read(1001, 0)}, 1, 0, "", "");
  watch.Cycle(1010, 20);  // began at 981, before the station was seen online at 1000
  watch.Requests(1030, {Read(1021, 0)}, 1, 0, "", "");
  watch.Cycle(1030, 20);
  watch.State(1040, HostState::unconfigured, false);
  watch.State(1080, HostState::online, false);
  watch.Requests(1090, {Read(1085, 0)}, 1, 0, "", "");
  watch.Cycle(1090, 64);  // began at 1021, before the block that unconfigured it
  ASSERT_EQ(watch.Cycles().size(), 1u);
  EXPECT_EQ(watch.Cycles()[0].t_ms, 1021u);
}

TEST(StationWatch, UnansweredRequestsCountWhenTheirWaitRunsOut) {
  StationWatch watch("station 3");
  watch.State(5000, HostState::online, false);
  watch.Requests(5010, {Read(5005, 0, false)}, 1, 0, "", "no reply: silent");
  watch.Settle(7000, false);
  EXPECT_EQ(watch.Failures(), 0);  // still inside its 2000 ms wait
  watch.Settle(7010, false);
  EXPECT_EQ(watch.Failures(), 1);
  for (uint32_t k = 1; k < 9; ++k) {
    watch.Requests(5010 + 2000 * k, {Read(5005 + 2000 * k, 0, false)}, 1, 0, "", "no reply: silent");
    watch.Settle(5010 + 2000 * (k + 1), false);
  }
  EXPECT_EQ(watch.Failures(), 9);
  EXPECT_TRUE(watch.RepeatedLoss());
  const auto events = watch.TakeEvents();
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[0], "station 3 failing: 1 of 9 (no reply: silent)");
  EXPECT_EQ(events[3], "station 3 failing: 4 of 9");
  EXPECT_EQ(events[8], "station 3 failing: 9 of 9");
}

TEST(StationWatch, GoodReplyClearsTheCount) {
  StationWatch watch("station 3");
  watch.State(5000, HostState::online, false);
  pb::sim::HeardRequest spoiled = Read(5005, 0);
  spoiled.spoiled = pb::sim::ReplyFault::kBadCrc;
  watch.Requests(5010, {spoiled}, 1, 0, "", "");
  watch.Settle(5010, false);
  EXPECT_EQ(watch.Failures(), 1);  // a spoiled reply fails at once
  watch.Requests(5030, {Read(5025, 0)}, 1, 0, "", "");
  EXPECT_EQ(watch.Failures(), 0);
  const auto events = watch.TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "station 3 failing: 1 of 9 (its reply carries a wrong CRC)");
  EXPECT_EQ(events[1], "station 3 answers again after 1 failed request");
}

TEST(StationWatch, RequestHeldUpByAnOutageSucceedsWhenItArrivesInsideItsWait) {
  StationWatch watch("station 1");
  watch.State(9000, HostState::online, false);
  // The bus goes down: the driver's request placed at 9990 reaches nobody.
  watch.Requests(9990, {}, 1, 0, "the bus is down", "");
  // It reaches the station at 11000 when the bus is back, within its wait.
  watch.Requests(11010, {Read(11000, 0)}, 0, 0, "", "");
  watch.Settle(13000, false);
  EXPECT_EQ(watch.Failures(), 0);
}

TEST(StationWatch, StateBandsFollowTheHostAndTheFailures) {
  StationWatch watch("station 1");
  watch.State(0, HostState::offline, false);
  watch.State(4620, HostState::unconfigured, false);
  watch.State(4640, HostState::online, false);
  watch.Requests(5010, {Read(5005, 0, false)}, 1, 0, "", "no reply");
  watch.Settle(7010, false);
  watch.State(25000, HostState::offline, true);
  const auto& spans = watch.Spans();
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[1].state, "configuring");
  EXPECT_EQ(spans[2].state, "online");
  EXPECT_EQ(spans[3].state, "failing");
  EXPECT_EQ(spans[3].from_ms, 7010u);
  EXPECT_EQ(spans[4].state, "lost");
}

}  // namespace
}  // namespace pbsim
