// What the tool makes of a station's requests: failures counted as the
// driver counts them, per step and against the reply wait that the card
// thread's passes bound, and cycle times without the passes that span a
// configuration.
#include "tools/pbsim/host/station_watch.h"

#include <gtest/gtest.h>

namespace pbsim {
namespace {

constexpr uint32_t pass_ms = 10;  // the card thread's passes, one bus cycle each

// A request heard at tick: the card carried it at the pass before, the
// driver placed it after the pass before that.
pb::sim::HeardRequest Request(uint32_t tick, uint8_t function, uint16_t first, uint16_t registers,
                              bool answered = true) {
  pb::sim::HeardRequest h;
  h.tick = tick;
  h.cycle_before_tick = tick - pass_ms;
  h.second_cycle_before_tick = tick - 2 * pass_ms;
  h.function = function;
  h.first_register = first;
  h.registers = registers;
  h.answered = answered;
  return h;
}

pb::sim::HeardRequest Read(uint32_t tick, uint16_t first, bool answered = true) {
  return Request(tick, pb::sim::function_read_block, first, 3, answered);
}

// Feeds a watch as the host's cycle does: requests, the replies that went
// out, what the host saw.
struct Station {
  StationWatch watch{"station 3"};
  Obstacles none;

  // The request heard at tick and its reply out after latency (none: no reply).
  void Exchange(uint32_t t, pb::sim::HeardRequest h, std::optional<uint32_t> latency = 0) {
    std::vector<pb::sim::ReplyOut> out;
    if (latency && *latency == 0) out.push_back({h.tick, h.tick});
    // The driver's RequestCount counts block requests, not commands.
    watch.Requests(t, {h}, out, h.function == pb::sim::function_station_command ? 0 : 1, 0, none);
    watch.Settle(t);
  }
  void ReplyOut(uint32_t t, uint32_t request_tick, uint32_t tick) {
    watch.Requests(t, {}, {{request_tick, tick}}, 0, 0, none);
    watch.Settle(t);
  }
};

TEST(StationWatch, FirstPassAfterTheConfigurationIsLeftOutOfTheCycleTimes) {
  Station s;
  s.watch.State(4620, HostState::offline, false);
  s.Exchange(4630, Read(4625, 0x500));
  s.watch.State(4640, HostState::online, false);
  // The first cyclic pass: its CycleTime is the time since the last pass
  // before the configuration (here the tick count itself).
  s.Exchange(4650, Read(4641, 0));
  s.watch.Cycle(4650, 4641);
  s.Exchange(4730, Read(4721, 0));
  s.watch.Cycle(4730, 80);
  // No new pass began: the same CycleTime is not counted again.
  s.watch.Cycle(4740, 80);
  s.Exchange(4810, Read(4801, 0));
  s.watch.Cycle(4810, 80);
  ASSERT_EQ(s.watch.Cycles().size(), 2u);
  EXPECT_EQ(s.watch.Cycles()[0].cycle_ms, 80);
  EXPECT_EQ(s.watch.Cycles()[0].t_ms, 4721u);
  EXPECT_EQ(s.watch.Cycles()[1].t_ms, 4801u);
}

TEST(StationWatch, PassBeginningBeforeAnInvalidBlockIsLeftOut) {
  Station s;
  s.watch.State(990, HostState::offline, false);
  s.watch.State(1000, HostState::online, false);
  s.Exchange(1010, Read(1001, 0));
  s.watch.Cycle(1010, 20);  // began at 981, before the station was seen online at 1000
  s.Exchange(1030, Read(1021, 0));
  s.watch.Cycle(1030, 20);
  s.watch.State(1040, HostState::unconfigured, false);
  s.watch.State(1080, HostState::online, false);
  s.Exchange(1090, Read(1085, 0));
  s.watch.Cycle(1090, 64);  // began at 1021, before the block that unconfigured it
  ASSERT_EQ(s.watch.Cycles().size(), 1u);
  EXPECT_EQ(s.watch.Cycles()[0].t_ms, 1021u);
}

TEST(StationWatch, UnansweredRequestsCountWhenTheirWaitRunsOut) {
  Station s;
  s.watch.State(5000, HostState::online, false);
  s.none.no_reply = "no reply: silent";
  s.Exchange(5010, Read(5005, 0, false), std::nullopt);
  // Placed by 4995, when the card carried it: its wait has run out by 6995.
  s.watch.Settle(6990);
  EXPECT_EQ(s.watch.Failures(), 0);
  s.watch.Settle(7000);
  EXPECT_EQ(s.watch.Failures(), 1);
  for (uint32_t k = 1; k < 9; ++k) {
    s.Exchange(5010 + 2000 * k, Read(5005 + 2000 * k, 0, false), std::nullopt);
    s.watch.Settle(5010 + 2000 * (k + 1));
  }
  EXPECT_EQ(s.watch.Failures(), 9);
  EXPECT_TRUE(s.watch.RepeatedLoss());
  const auto events = s.watch.TakeEvents();
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[0], "station 3 failing: 1 of 9 (no reply: silent)");
  EXPECT_EQ(events[3], "station 3 failing: 4 of 9");
  EXPECT_EQ(events[8], "station 3 failing: 9 of 9");
}

TEST(StationWatch, GoodReplyClearsTheCount) {
  Station s;
  s.watch.State(5000, HostState::online, false);
  pb::sim::HeardRequest spoiled = Read(5005, 0);
  spoiled.spoiled = pb::sim::ReplyFault::kBadCrc;
  s.Exchange(5010, spoiled);
  EXPECT_EQ(s.watch.Failures(), 1);  // a spoiled reply fails at once
  s.Exchange(5030, Read(5025, 0));
  EXPECT_EQ(s.watch.Failures(), 0);
  const auto events = s.watch.TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "station 3 failing: 1 of 9 (its reply carries a wrong CRC)");
  EXPECT_EQ(events[1], "station 3 answers again after 1 failed request");
}

// A reply that goes out shortly before the 2000 ms the station heard it
// after may still be too late: the driver's wait began a pass or two before.
TEST(StationWatch, AReplyIsInTimeOnlyWithinTheDriversWait) {
  const struct {
    const char* name;
    uint32_t reply_after_ms;  // from the tick the station heard the request at
    std::optional<uint32_t> next_heard_after_ms;  // the driver's next request, when it tells
    int failures;
  } cases[] = {
      {"well inside", 1000, std::nullopt, 0},
      {"before any wait ends", 1975, std::nullopt, 0},  // placed at 4990 at the earliest
      {"after every wait ends", 1990, std::nullopt, 1},  // placed at 5000 at the latest
      {"after the wait the next request shows", 1985, 1995, 1},  // next placed at 6995, with the reply
      {"inside the wait the next request shows", 1985, 2005, 0},  // next placed at 7005, after it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station s;
    s.watch.State(4000, HostState::online, false);
    const uint32_t heard = 5010;
    s.Exchange(5020, Read(heard, 0), std::nullopt);
    s.ReplyOut(heard + c.reply_after_ms + 5, heard, heard + c.reply_after_ms);
    if (c.next_heard_after_ms)
      s.Exchange(heard + *c.next_heard_after_ms + 5, Read(heard + *c.next_heard_after_ms, 0, false), std::nullopt);
    s.watch.Settle(heard + 2100);
    EXPECT_EQ(s.watch.Failures(), c.failures);
  }
}

// The driver counts a failed step once and clears the count when a step
// succeeds: an input block of two requests is one step.
TEST(StationWatch, ARequestInsideAStepClearsNothing) {
  Station s;
  s.watch.State(1000, HostState::online, false);
  s.none.no_reply = "no reply";
  uint32_t t = 2000;
  // Eight failed reads.
  for (int k = 0; k < 8; ++k, t += 2020) {
    s.Exchange(t + 5, Request(t, pb::sim::function_read_block, 0, 43, false), std::nullopt);
    s.watch.Settle(t + 2010);
  }
  ASSERT_EQ(s.watch.Failures(), 8);
  // The block's first request is answered, its second is not: the ninth failure.
  s.Exchange(t + 5, Request(t, pb::sim::function_read_block, 0, 43));
  EXPECT_EQ(s.watch.Failures(), 8);
  s.Exchange(t + 25, Request(t + 20, pb::sim::function_read_block, 43, 5, false), std::nullopt);
  s.watch.Settle(t + 2030);
  EXPECT_EQ(s.watch.Failures(), 9);
  EXPECT_TRUE(s.watch.RepeatedLoss());
}

TEST(StationWatch, AWholeStepClearsTheCountOnceItsLastRequestIsAnswered) {
  Station s;
  s.watch.State(1000, HostState::online, false);
  s.Exchange(2005, Read(2000, 0, false), std::nullopt);
  s.watch.Settle(4010);
  ASSERT_EQ(s.watch.Failures(), 1);
  // Forty-three registers and then three more: one step, cleared with its last request.
  s.Exchange(4025, Request(4020, pb::sim::function_read_block, 0, 43));
  EXPECT_EQ(s.watch.Failures(), 1);
  s.Exchange(4045, Request(4040, pb::sim::function_read_block, 43, 3));
  EXPECT_EQ(s.watch.Failures(), 0);
  // A block of exactly 43 registers is done when the next request is no part of it.
  s.Exchange(4065, Read(4060, 0, false), std::nullopt);
  s.watch.Settle(6070);
  ASSERT_EQ(s.watch.Failures(), 1);
  s.Exchange(6085, Request(6080, pb::sim::function_read_block, 0, 43));
  EXPECT_EQ(s.watch.Failures(), 1);
  s.Exchange(6105, Request(6100, pb::sim::function_write_block, 640, 10));
  EXPECT_EQ(s.watch.Failures(), 0);
}

TEST(StationWatch, CommandsAndInvalidBlocksLeaveTheCount) {
  Station s;
  s.watch.State(1000, HostState::online, false);
  s.Exchange(2005, Read(2000, 0, false), std::nullopt);
  s.watch.Settle(4010);
  ASSERT_EQ(s.watch.Failures(), 1);
  // A command answered, a command unanswered: neither counts.
  s.Exchange(4025, Request(4020, pb::sim::function_station_command, 0x7E00, 1));
  s.Exchange(4045, Request(4040, pb::sim::function_station_command, 0x7E00, 1, false), std::nullopt);
  s.watch.Settle(6050);
  EXPECT_EQ(s.watch.Failures(), 1);
  // An input block with wrong markers: the driver unconfigures the station, the count stays.
  pb::sim::HeardRequest invalid = Read(6060, 0);
  invalid.markers_wrong = true;
  s.Exchange(6065, invalid);
  EXPECT_EQ(s.watch.Failures(), 1);
  // The configuration read that follows is answered: the count is cleared.
  s.Exchange(6085, Read(6080, 0x500));
  EXPECT_EQ(s.watch.Failures(), 0);
}

// When the host sees the loss, the driver has counted its ninth failure,
// even where the tool still waits for a reply wait to run out.
TEST(StationWatch, TheLossTheHostSeesIsTheNinthFailure) {
  Station s;
  s.watch.State(1000, HostState::online, false);
  uint32_t t = 2000;
  for (int k = 0; k < 9; ++k, t += 2010) s.Exchange(t + 5, Read(t, 0, false), std::nullopt);
  s.watch.Settle(t - 25);  // the last wait may still run, as far as the tool can tell
  ASSERT_EQ(s.watch.Failures(), 8);
  s.watch.Lost(t - 5);
  EXPECT_EQ(s.watch.Failures(), 9);
  const auto events = s.watch.TakeEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "station 3 failing: 9 of 9");
}

TEST(StationWatch, RequestHeldUpByAnOutageSucceedsWhenItArrivesInsideItsWait) {
  Station s;
  s.watch.State(9000, HostState::online, false);
  // The bus goes down: the driver's request placed at 9990 reaches nobody.
  Obstacles down{"the bus is down", "the bus is down", 0, ""};
  s.watch.Requests(9990, {}, {}, 1, 0, down);
  // It reaches the station at 11000 when the bus is back, within its wait.
  s.watch.Requests(11010, {Read(11000, 0)}, {{11000, 11000}}, 0, 0, s.none);
  s.watch.Settle(13000);
  EXPECT_EQ(s.watch.Failures(), 0);
}

TEST(StationWatch, StateBandsFollowTheHostAndTheFailures) {
  Station s;
  s.watch.State(0, HostState::offline, false);
  s.watch.State(4620, HostState::unconfigured, false);
  s.watch.State(4640, HostState::online, false);
  s.Exchange(5010, Read(5005, 0, false), std::nullopt);
  s.watch.Settle(7010);
  s.watch.State(25000, HostState::offline, true);
  const auto& spans = s.watch.Spans();
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[1].state, "configuring");
  EXPECT_EQ(spans[2].state, "online");
  EXPECT_EQ(spans[3].state, "failing");
  EXPECT_EQ(spans[3].from_ms, 7010u);
  EXPECT_EQ(spans[4].state, "lost");
}

}  // namespace
}  // namespace pbsim
