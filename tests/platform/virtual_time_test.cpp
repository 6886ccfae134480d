// The rules of virtual time: who runs when, and what the tick says then.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/ProfibusDrv.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"

namespace pb::platform {
namespace {

// What the library threads of a test did, in order, with the tick of each step.
// Only one thread runs at a time, so no lock is needed; the scheduler's
// hand-over orders every access.
struct Step {
  std::string what;
  uint32_t tick;
  bool operator==(const Step&) const = default;
};
std::vector<Step>* journal;

void Note(const std::string& what) { journal->push_back({what, TickCount()}); }

struct Sleeper {
  const char* name;
  uint32_t first_ms;
  uint32_t then_ms;
};

void SleeperBody(void* argument) {
  auto* s = static_cast<Sleeper*>(argument);
  Note(std::string(s->name) + " starts");
  Sleep(s->first_ms);
  Note(std::string(s->name) + " wakes");
  for (;;) {
    Sleep(s->then_ms);
    Note(std::string(s->name) + " again");
  }
}

class VirtualTime : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = &steps;
    PlatformUseVirtualTime(1000);
  }
  std::vector<Step> steps;
};

TEST_F(VirtualTime, TickMovesOnlyInAdvanceAndEndsAtItsTarget) {
  EXPECT_EQ(PlatformTickCount(), 1000u);
  EXPECT_EQ(PlatformTickCount(), 1000u);
  PlatformAdvance(0);
  EXPECT_EQ(PlatformTickCount(), 1000u);
  PlatformAdvance(250);
  EXPECT_EQ(PlatformTickCount(), 1250u);
}

TEST_F(VirtualTime, StartedThreadsRunOnlyInsideAdvanceInStartOrder) {
  Sleeper a{"a", 30, 1000}, b{"b", 10, 1000};
  ASSERT_TRUE(StartThread(SleeperBody, &a));
  ASSERT_TRUE(StartThread(SleeperBody, &b));
  EXPECT_TRUE(steps.empty());  // ready, but the host holds the baton
  PlatformAdvance(0);
  EXPECT_EQ(steps, (std::vector<Step>{{"a starts", 1000}, {"b starts", 1000}}));
  PlatformAdvance(40);
  EXPECT_EQ(steps, (std::vector<Step>{
                       {"a starts", 1000}, {"b starts", 1000}, {"b wakes", 1010}, {"a wakes", 1030}}));
  EXPECT_EQ(PlatformTickCount(), 1040u);
}

TEST_F(VirtualTime, ThreadsDueAtTheSameTickWakeInTheOrderTheyBlocked) {
  // c blocks first (at 1000, for 20), d later (at 1010, for 10): both due at 1020.
  Sleeper d{"d", 10, 10}, c{"c", 20, 1000};
  ASSERT_TRUE(StartThread(SleeperBody, &c));
  ASSERT_TRUE(StartThread(SleeperBody, &d));
  PlatformAdvance(20);
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[2], (Step{"d wakes", 1010}));
  EXPECT_EQ(steps[3], (Step{"c wakes", 1020}));
  EXPECT_EQ(steps[4], (Step{"d again", 1020}));
}

TEST_F(VirtualTime, EverythingDueAtTheTargetTickHasRun) {
  Sleeper a{"a", 100, 100};
  ASSERT_TRUE(StartThread(SleeperBody, &a));
  PlatformAdvance(100);
  EXPECT_EQ(steps.back(), (Step{"a wakes", 1100}));
  PlatformAdvance(99);
  EXPECT_EQ(steps.back(), (Step{"a wakes", 1100}));
  PlatformAdvance(1);
  EXPECT_EQ(steps.back(), (Step{"a again", 1200}));
}

TEST_F(VirtualTime, HostSleepLetsTimePassLikeAdvance) {
  Sleeper a{"a", 5, 5};
  ASSERT_TRUE(StartThread(SleeperBody, &a));
  Sleep(12);  // the host's own sleep
  EXPECT_EQ(PlatformTickCount(), 1012u);
  EXPECT_EQ(steps.back(), (Step{"a again", 1010}));
}

void PROFIBUSDRV_CALL NoteTick(void* context, uint32_t tick) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(tick);
}

// A watch hears the tick as it stands when it is set, then each tick the
// clock moves to, once, before anything runs at that tick.
TEST_F(VirtualTime, AWatchIsToldEachMoveOfTheTickUntilRemoved) {
  std::vector<uint32_t> told;
  PlatformWatchTicks(NoteTick, &told);
  EXPECT_EQ(told, (std::vector<uint32_t>{1000}));
  Sleeper a{"a", 10, 25};
  ASSERT_TRUE(StartThread(SleeperBody, &a));
  PlatformAdvance(0);
  PlatformAdvance(60);  // a wakes at 1010, again at 1035 and 1060, the end
  EXPECT_EQ(told, (std::vector<uint32_t>{1000, 1010, 1035, 1060}));
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[3], (Step{"a again", 1060}));
  PlatformUseVirtualTime(5000);
  EXPECT_EQ(told.back(), 5000u);
  PlatformWatchTicks(nullptr, nullptr);
  PlatformAdvance(100);
  EXPECT_EQ(told.size(), 5u);
}

TEST_F(VirtualTime, TickCountWrapsAt32Bits) {
  PlatformUseVirtualTime(0xFFFFFFF0u);
  Sleeper a{"a", 0x20, 1000};
  ASSERT_TRUE(StartThread(SleeperBody, &a));
  PlatformAdvance(0x30);
  EXPECT_EQ(steps.back(), (Step{"a wakes", 0x10}));
  EXPECT_EQ(PlatformTickCount(), 0x20u);
}

// A waiter and a signaller on one event.
Event* event;
struct Waiter {
  uint32_t timeout_ms;
};
void WaiterBody(void* argument) {
  auto* w = static_cast<Waiter*>(argument);
  for (;;) {
    WaitResult r = WaitEvent(event, w->timeout_ms);
    Note(r == WaitResult::signalled ? "signalled" : "timed out");
  }
}
void SignallerBody(void*) {
  Sleep(50);
  SignalEvent(event);
  Note("signal sent");
  Sleep(1000000);
}

TEST_F(VirtualTime, ASignalledWaiterRunsAtTheSameTickOnceTheSignallerBlocks) {
  event = CreateEvent();
  ASSERT_NE(event, nullptr);
  Waiter w{2000};
  ASSERT_TRUE(StartThread(WaiterBody, &w));
  ASSERT_TRUE(StartThread(SignallerBody, nullptr));
  PlatformAdvance(60);
  EXPECT_EQ(steps, (std::vector<Step>{{"signal sent", 1050}, {"signalled", 1050}}));
}

TEST_F(VirtualTime, AWaitThatRunsOutIsToldApartFromASignal) {
  event = CreateEvent();
  Waiter w{2000};
  ASSERT_TRUE(StartThread(WaiterBody, &w));
  PlatformAdvance(4000);
  EXPECT_EQ(steps, (std::vector<Step>{{"timed out", 3000}, {"timed out", 5000}}));
}

TEST_F(VirtualTime, ASignalWithNoWaiterIsKeptForTheNextWaitAndResetDiscardsIt) {
  event = CreateEvent();
  SignalEvent(event);
  Waiter w{100};
  ASSERT_TRUE(StartThread(WaiterBody, &w));
  PlatformAdvance(0);  // the pending signal is consumed without blocking
  EXPECT_EQ(steps, (std::vector<Step>{{"signalled", 1000}}));
  PlatformAdvance(100);
  EXPECT_EQ(steps.back(), (Step{"timed out", 1100}));
  SignalEvent(event);  // from the host: the waiter becomes ready at once
  PlatformAdvance(0);
  EXPECT_EQ(steps.back(), (Step{"signalled", 1100}));
}

TEST(VirtualTimeEvents, ResetDiscardsAPendingSignal) {
  PlatformUseVirtualTime(0);
  Event* e = CreateEvent();
  SignalEvent(e);
  ResetEvent(e);
  EXPECT_EQ(WaitEvent(e, 30), WaitResult::timed_out);  // from the host: time passes
  EXPECT_EQ(PlatformTickCount(), 30u);
}

// Replay: a child process runs a scenario of threads that touch ports,
// sleep and signal; two runs must give the same port accesses bit for bit.
struct Access {
  uint32_t tick;
  uint16_t port;
  uint8_t value;
  bool write;
};
std::vector<Access>* accesses;
uint8_t RecordRead(void*, uint16_t port) {
  uint8_t value = static_cast<uint8_t>(port + accesses->size());
  accesses->push_back({PlatformTickCount(), port, value, false});
  return value;
}
void RecordWrite(void*, uint16_t port, uint8_t value) {
  accesses->push_back({PlatformTickCount(), port, value, true});
}

Event* replay_event;
void Poller(void* argument) {
  auto port = static_cast<uint16_t>(reinterpret_cast<intptr_t>(argument));
  for (int i = 0;; ++i) {
    uint8_t v = PortIn(port);
    PortOut(static_cast<uint16_t>(port + 1), v);
    if (v % 3 == 0) SignalEvent(replay_event);
    Sleep(1 + (v % 7));
  }
}
void EventDriven(void*) {
  for (;;) {
    WaitResult r = WaitEvent(replay_event, 5);
    PortOut(0x230, r == WaitResult::signalled ? 1 : 0);
  }
}

std::vector<Access> RunReplayScenarioInChild() {
  const std::string bytes = test::RunInChildProcess([] {
    std::vector<Access> trace;
    accesses = &trace;
    PlatformUseVirtualTime(7);
    PlatformPortDevice device{nullptr, RecordRead, RecordWrite};
    PlatformUsePortDevice(&device);
    replay_event = CreateEvent();
    StartThread(Poller, reinterpret_cast<void*>(intptr_t{0x220}));
    StartThread(EventDriven, nullptr);
    StartThread(Poller, reinterpret_cast<void*>(intptr_t{0x228}));
    for (int i = 0; i < 20; ++i) {
      PlatformAdvance(13);
      PortOut(0x242, static_cast<uint8_t>(i));  // host calls interleave
    }
    return std::string(reinterpret_cast<const char*>(trace.data()), trace.size() * sizeof(Access));
  });
  std::vector<Access> trace(bytes.size() / sizeof(Access));
  if (!trace.empty()) std::memcpy(trace.data(), bytes.data(), trace.size() * sizeof(Access));
  return trace;
}

TEST(VirtualTimeReplay, TwoRunsGiveTheSamePortAccessesBitForBit) {
  std::vector<Access> first = RunReplayScenarioInChild();
  std::vector<Access> second = RunReplayScenarioInChild();
  ASSERT_GT(first.size(), 100u);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first[i].tick, second[i].tick);
    EXPECT_EQ(first[i].port, second[i].port);
    EXPECT_EQ(first[i].value, second[i].value);
    EXPECT_EQ(first[i].write, second[i].write);
  }
}

}  // namespace
}  // namespace pb::platform

namespace pb::platform {
namespace {

// Host calls may come from several host threads; a host call that sleeps on
// one of them while another drives the schedule waits for its turn.
struct Counter {
  int passes = 0;
};
void CountEveryMillisecond(void* argument) {
  for (;;) {
    ++static_cast<Counter*>(argument)->passes;
    Sleep(1);
  }
}

TEST(VirtualTimeHosts, TwoHostThreadsTakeTurnsDrivingTheSchedule) {
  PlatformUseVirtualTime(0);
  Counter counters[8];
  for (Counter& c : counters) ASSERT_TRUE(StartThread(CountEveryMillisecond, &c));
  std::thread other([] {
    for (int i = 0; i < 50; ++i) PlatformAdvance(1);
  });
  for (int i = 0; i < 50; ++i) Sleep(1);  // the host's own sleep, as SwitchToXXXX does
  other.join();
  EXPECT_EQ(PlatformTickCount(), 100u);
  for (const Counter& c : counters) EXPECT_EQ(c.passes, 101);  // ticks 0 to 100
}

// A host thread that does not drive may still signal: the library thread it
// wakes runs on the thread that drives, at the tick of that moment.
struct Wakeups {
  Event* event = nullptr;
  std::atomic<int> signalled{0};  // read by the signalling host thread
  uint32_t last_tick = 0;
  bool ticks_in_order = true;
};
void WaitForSignals(void* argument) {
  auto* w = static_cast<Wakeups*>(argument);
  for (;;) {
    if (WaitEvent(w->event, 1000000) != WaitResult::signalled) continue;
    w->ticks_in_order = w->ticks_in_order && TickCount() >= w->last_tick;
    w->last_tick = TickCount();
    w->signalled.fetch_add(1);
  }
}

TEST(VirtualTimeHosts, AHostThreadThatDoesNotDriveWakesALibraryThread) {
  PlatformUseVirtualTime(0);
  Wakeups wakeups;
  wakeups.event = CreateEvent();
  ASSERT_NE(wakeups.event, nullptr);
  ASSERT_TRUE(StartThread(WaitForSignals, &wakeups));
  constexpr int signals = 100;
  // Each signal once the one before has been taken, so that none merge.
  std::thread signaller([&] {
    for (int i = 0; i < signals; ++i) {
      SignalEvent(wakeups.event);
      while (wakeups.signalled.load() <= i) std::this_thread::yield();
    }
  });
  // Only the signals end the waits, whose time-out lies far beyond the run.
  uint32_t advances = 0;
  while (wakeups.signalled.load() < signals) {
    PlatformAdvance(1);
    ++advances;
  }
  signaller.join();
  PlatformAdvance(1);
  EXPECT_EQ(wakeups.signalled.load(), signals);
  EXPECT_TRUE(wakeups.ticks_in_order);
  EXPECT_EQ(PlatformTickCount(), advances + 1);
}

}  // namespace
}  // namespace pb::platform
