// The plate thread's passes in virtual time: holding, waiting for the card,
// warming up, running, and the watch on the host's heartbeat, to the tick.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "plate/plate_thread.h"
#include "platform/platform.h"
#include "sim/board.h"
#include "sim/port_bus.h"

namespace pb {
namespace {

constexpr uint32_t start = 5000;  // virtual tick at which the thread starts

// Ticks start + from, start + from + step, ... up to start + to.
std::vector<uint32_t> Every(uint32_t from, uint32_t to, uint32_t step = 10) {
  std::vector<uint32_t> ticks;
  for (uint32_t t = from; t <= to; t += step) ticks.push_back(start + t);
  return ticks;
}
std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the thread did, observed after every millisecond.
struct Trace {
  std::vector<uint32_t> refreshes;  // slave 0 refreshed
  std::vector<uint32_t> masks;      // station-online masks written
  std::vector<uint32_t> alive;      // I/O-alive bit set
  std::vector<uint32_t> checks;     // heartbeat checked (HeartbeatStalls moved)
};

class PlateThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseVirtualTime(start);
    ResetIodbForTest();
    bus_.MapBoard(board_);
    bus_device_ = bus_.Device();
    PlatformUsePortDevice(&bus_device_);
    Db().HostStatus.set(&host_);
    // Station 1 is served by a CcStation that is online, so each mask update
    // sets bit 0; the plate slave sits outside the host's range.
    Db().FirstStation.set(1);
    Db().LastStation.set(1);
    Db().CcStationCount.set(1);
    Db().CcStations[0].StartPort = 1;
    Db().CcStations[0].Offline.set(0);
    Db().PlateSlaveCount.set(1);
    Db().PlateSlaves[0].StartPort = 9;
    Db().PlateSlaves[0].Status.set(1);
  }

  void StartThread() { ASSERT_TRUE(platform::StartThread(PlateThread, nullptr)); }

  // Runs until start + until, calling hook(tick - start) before each
  // millisecond; anything the hook changes is seen from the next tick on.
  Trace Run(uint32_t until, const std::function<void(uint32_t)>& hook = {}) {
    Trace trace;
    PlatformAdvance(0);  // what is due at the current tick
    Observe(trace);
    while (PlatformTickCount() < start + until) {
      if (hook) hook(PlatformTickCount() - start);
      PlatformAdvance(1);
      Observe(trace);
    }
    return trace;
  }

  void Observe(Trace& trace) {
    const uint32_t tick = PlatformTickCount();
    if (Db().PlateSlaves[0].Status.get() == 0) {
      trace.refreshes.push_back(tick);
      Db().PlateSlaves[0].Status.set(1);
    }
    if (LoadRelaxed(host_.online_mask_a) & 1) {
      trace.masks.push_back(tick);
      AndRelaxed(host_.online_mask_a, uint16_t(~1u));
    }
    if (LoadRelaxed(host_.io_flags) & io_alive_bit) {
      trace.alive.push_back(tick);
      AndRelaxed(host_.io_flags, uint8_t(~io_alive_bit));
    }
    if (HeartbeatStalls.get() != last_stalls_) {
      trace.checks.push_back(tick);
      last_stalls_ = HeartbeatStalls.get();
    }
  }

  // WatchDog344 is the plate thread's only use of the redundancy port.
  std::vector<uint32_t> WatchdogTicks() const {
    std::vector<uint32_t> ticks;
    for (const sim::PortWrite& w : board_.RedundancyWrites()) ticks.push_back(w.tick);
    return ticks;
  }

  HostStatusBlock host_{};
  sim::Board board_{PlatformTickCount};
  sim::PortBus bus_;
  PlatformPortDevice bus_device_{};
  uint16_t last_stalls_ = 0;
};

class PlateWarmUpTest : public PlateThreadTest, public ::testing::WithParamInterface<int> {};

TEST_P(PlateWarmUpTest, TwentyRefreshPassesThenMasksAliveBitAndWatchdog) {
  const int slaves = GetParam();
  Db().PlateSlaveCount.set(slaves);
  Db().CardStarted.set(1);
  StartThread();
  Trace t = Run(250);

  EXPECT_EQ(t.refreshes, slaves > 0 ? Every(0, 250) : std::vector<uint32_t>{});
  EXPECT_EQ(t.masks, Join({start}, Every(200, 250)));  // once at start, then from the 21st pass
  EXPECT_EQ(t.alive, Every(200, 250));
  EXPECT_EQ(t.checks, Every(10, 250));
  EXPECT_EQ(WatchdogTicks(), Every(210, 250));  // the word stayed 0 from the first check
}

INSTANTIATE_TEST_SUITE_P(SlaveCounts, PlateWarmUpTest, ::testing::Values(0, 1, 16));

TEST_F(PlateThreadTest, WaitsForTheCardWithoutHeartbeatChecks) {
  StartThread();
  Trace t = Run(1320, [](uint32_t now) {
    if (now == 1050) Db().CardStarted.set(1);
  });

  // The 100 ms waits end at start + 1100, the first one after the card started.
  EXPECT_EQ(t.refreshes, Every(1100, 1320));
  EXPECT_EQ(t.checks, Every(1110, 1320));
  EXPECT_EQ(t.masks, Join({start}, Every(1300, 1320)));
  EXPECT_EQ(t.alive, Every(1300, 1320));
  EXPECT_EQ(WatchdogTicks(), Every(1310, 1320));
}

class PlateHoldTest : public PlateThreadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlateHoldTest, HoldGivesSecondPassesWithHeartbeatChecksOnly) {
  Db().CardStarted.set(GetParam() ? 1 : 0);
  host_.hold = 1;
  StartThread();
  Trace t = Run(21500);

  EXPECT_TRUE(t.refreshes.empty());
  EXPECT_TRUE(t.alive.empty());
  EXPECT_EQ(t.masks, std::vector<uint32_t>{start});
  EXPECT_EQ(t.checks, Every(1000, 21500, 1000));
  EXPECT_EQ(WatchdogTicks(), std::vector<uint32_t>{start + 21000});
}

INSTANTIATE_TEST_SUITE_P(CardStarted, PlateHoldTest, ::testing::Bool());

TEST_F(PlateThreadTest, HoldWhileRunningStopsRefreshAndRestartsTheWarmUp) {
  Db().CardStarted.set(1);
  host_.heartbeat = 1;
  StartThread();
  Trace t = Run(1530, [this](uint32_t now) {
    if (now == 305) host_.hold = 1;
    if (now == 1000) host_.hold = 0;
    host_.heartbeat = static_cast<uint16_t>(now);  // a live host; no watchdog
  });

  // The pass at 310 finds the hold and sleeps to 1310; 20 passes later, at
  // 1510, the masks and the alive bit come back.
  EXPECT_EQ(t.refreshes, Join(Every(0, 300), Every(1310, 1530)));
  EXPECT_EQ(t.masks, Join(Join({start}, Every(200, 300)), Every(1510, 1530)));
  EXPECT_EQ(t.alive, Join(Every(200, 300), Every(1510, 1530)));
  EXPECT_TRUE(WatchdogTicks().empty());
}

struct HeartbeatCase {
  const char* name;
  uint16_t heartbeat;                   // the word the host leaves in place
  std::optional<uint16_t> stalls_at_5;  // HeartbeatStalls set to this at start + 5
  std::optional<uint32_t> change_at;    // the host changes the word once, at this offset
  bool host_beats;                      // the host changes the word every millisecond
  std::vector<uint32_t> watchdog;       // ticks of WatchDog344 up to start + 500
};
void PrintTo(const HeartbeatCase& c, std::ostream* os) { *os << c.name; }

const HeartbeatCase heartbeat_cases[] = {
    {"WordLeftAtZeroIsUnchangedFromTheFirstCheck", 0, {}, {}, false, Every(210, 500)},
    {"ConstantNonzeroWordFirstCountsAsAChange", 5, {}, {}, false, Every(220, 500)},
    {"OneChangeRestartsTheCount", 0, {}, 235, false, Join(Every(210, 230), Every(450, 500))},
    // Check at 10 makes 65535 and calls; the check at 20 wraps to 0 and
    // starts the 21 quiet checks again.
    {"CountWrapsAtThe65536thUnchangedCheck", 0, 65534, {}, false, Join({start + 10}, Every(230, 500))},
    {"LiveHostNeverTripsIt", 0, {}, {}, true, {}},
};

class PlateHeartbeatTest : public PlateThreadTest, public ::testing::WithParamInterface<HeartbeatCase> {};

TEST_P(PlateHeartbeatTest, CallsWatchdogFromThe21stUnchangedCheck) {
  const HeartbeatCase& c = GetParam();
  Db().CardStarted.set(1);
  host_.heartbeat = c.heartbeat;
  host_.redundancy_mode = 0x87;
  StartThread();
  Run(500, [&](uint32_t now) {
    if (c.stalls_at_5 && now == 5) HeartbeatStalls.set(*c.stalls_at_5);
    if (c.change_at && now == *c.change_at) ++host_.heartbeat;
    if (c.host_beats) ++host_.heartbeat;
  });
  EXPECT_EQ(WatchdogTicks(), c.watchdog);
  for (const sim::PortWrite& w : board_.RedundancyWrites()) {
    EXPECT_EQ(w.value, 0x87) << "the stored mode goes out unchanged";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlateHeartbeatTest, ::testing::ValuesIn(heartbeat_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pb
