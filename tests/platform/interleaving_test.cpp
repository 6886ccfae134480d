// Interleaving in virtual time: preemption at the points of shared state, as
// a seeded input. A library thread's two-step change and the host's two-step
// look meet half done in both directions, a seed replays bit for bit, and
// the scheduler says where it preempted whom. Each test runs in a process of
// its own, so every one starts with a fresh schedule.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/relaxed.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"

namespace pb {
namespace {

// A change in two steps: first then second, each a shared field, by a
// library thread every millisecond.
struct Pair {
  Relaxed<uint32_t> first, second;
};
Pair pair;

void ChangeInTwoSteps(void*) {
  for (uint32_t n = 1;; ++n) {
    pair.first.set(n);
    pair.second.set(n);
    platform::Sleep(1);
  }
}

// What the host saw of the pair after each millisecond, and within one look
// of its own (first read, then second): "=" when both steps agree.
struct Sightings {
  int between_steps = 0;  // second behind first: the thread's change half done
  int within_look = 0;    // second ahead of first: the change ran inside the host's look
  std::string journal;    // the values seen, in order, to compare runs
};

Sightings Watch(uint64_t seed, uint32_t mean_points, uint32_t delay_max_ms, int ms) {
  PlatformUseVirtualTime(0);
  EXPECT_TRUE(platform::StartThread(ChangeInTwoSteps, nullptr, "changer"));
  const uint32_t on = PlatformInterleave(seed, mean_points, delay_max_ms);
  EXPECT_EQ(on, mean_points != 0 ? 1u : 0u);
  Sightings seen;
  for (int i = 0; i < ms; ++i) {
    PlatformAdvance(1);
    const uint32_t first = pair.first.get();
    const uint32_t second = pair.second.get();
    if (second < first) ++seen.between_steps;
    if (second > first) ++seen.within_look;
    seen.journal += std::to_string(PlatformTickCount()) + ":" + std::to_string(first) + "," +
                    std::to_string(second) + " ";
  }
  return seen;
}

std::string Encode(const Sightings& s) {
  return std::to_string(s.between_steps) + " " + std::to_string(s.within_look) + " " + s.journal;
}

TEST(Interleaving, OffNoChangeIsEverSeenHalfDone) {
  const std::string seen = test::RunInChildProcess([] { return Encode(Watch(1, 0, 0, 2000)); });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.substr(0, 4), "0 0 ");
}

TEST(Interleaving, OnChangesAndLooksMeetHalfDoneInBothDirections) {
  const std::string seen = test::RunInChildProcess([] {
    const Sightings s = Watch(7, 4, 3, 2000);
    return std::to_string(s.between_steps) + " " + std::to_string(s.within_look);
  });
  ASSERT_FALSE(seen.empty());
  int between = 0, within = 0;
  ASSERT_EQ(std::sscanf(seen.c_str(), "%d %d", &between, &within), 2);
  EXPECT_GT(between, 0) << "a library thread held between its steps lets the host's look in";
  EXPECT_GT(within, 0) << "the host held inside its look lets the library thread's change in";
}

TEST(Interleaving, TheSameSeedReplaysBitForBitAndAnotherDiffers) {
  const auto run = [](uint64_t seed) {
    return test::RunInChildProcess([seed] { return Encode(Watch(seed, 4, 3, 500)); });
  };
  // All three runs before any check: on Windows a child runs the test again
  // up to its own run, and the runs before it give nothing there.
  const std::string first = run(11), again = run(11), other = run(12);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(again, first);
  EXPECT_NE(other, first);
}

TEST(Interleaving, TheLastSwitchNamesTheContextsThePointAndTheDelay) {
  const std::string told = test::RunInChildProcess([] {
    Watch(3, 4, 3, 200);
    PlatformSwitch last{};
    if (PlatformLastSwitch(0, &last) != 1) return std::string("none");
    PlatformSwitch before{};
    const uint32_t earlier = PlatformLastSwitch(1, &before);
    std::string text = std::string(last.from_name) + "|" + last.to_name + "|" + last.access + "|" + last.file +
                       "|" + std::to_string(last.switches == last.number) + std::to_string(earlier) +
                       std::to_string(before.number + 1 == last.number) +
                       std::to_string(last.point <= last.points) + std::to_string(last.delay_ms <= 3) +
                       std::to_string(last.line > 0);
    PlatformSwitch none{};
    text += std::to_string(PlatformLastSwitch(static_cast<uint32_t>(last.switches), &none));
    text += std::to_string(none.switches == last.switches);
    return text;
  });
  // Both contexts of the run take part; the points are the pair's fields in
  // this test and in the thread above.
  std::vector<std::string> parts;
  for (std::size_t at = 0, bar; at <= told.size(); at = bar + 1) {
    bar = told.find('|', at);
    if (bar == std::string::npos) bar = told.size();
    parts.push_back(told.substr(at, bar - at));
  }
  ASSERT_EQ(parts.size(), 5u) << told;
  for (const std::string& name : {parts[0], parts[1]}) EXPECT_TRUE(name == "host" || name == "changer") << told;
  EXPECT_EQ(parts[2], "shared field");
  EXPECT_TRUE(parts[3] == "platform/interleaving_test.cpp") << parts[3];
  EXPECT_EQ(parts[4], "11111101");
}

// Calls of another host thread are not the schedule's: they neither count
// nor preempt, and they leave the run as it would be without them.
TEST(Interleaving, PointsOfAnotherHostThreadTakeNoPart) {
  const auto run = [](bool other) {
    return test::RunInChildProcess([other] {
      PlatformUseVirtualTime(0);
      platform::StartThread(ChangeInTwoSteps, nullptr, "changer");
      PlatformInterleave(5, 4, 3);
      if (other) {
        std::thread([] {
          for (int i = 0; i < 1000; ++i) (void)pair.first.get();
        }).join();
      }
      std::string journal;
      for (int i = 0; i < 300; ++i) {
        PlatformAdvance(1);
        journal += std::to_string(pair.first.get()) + "," + std::to_string(pair.second.get()) + " ";
      }
      PlatformSwitch last{};
      PlatformLastSwitch(0, &last);
      return journal + std::to_string(last.points);
    });
  };
  const std::string alone = run(false), with_other = run(true);  // both before any check, as above
  ASSERT_FALSE(alone.empty());
  EXPECT_EQ(with_other, alone);
}

TEST(Interleaving, WithoutVirtualTimeThereIsNone) {
  const std::string on = test::RunInChildProcess([] { return std::to_string(PlatformInterleave(1, 4, 3)); });
  EXPECT_EQ(on, "0");
}

}  // namespace
}  // namespace pb
