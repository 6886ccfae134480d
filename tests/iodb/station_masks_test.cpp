// The station-online masks in the host's record, recomputed from tables
// filled by hand.
#include <gtest/gtest.h>

#include <cstdint>

#include <string>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "platform/platform.h"

namespace pb {
namespace {

struct Slave {
  uint16_t start_port;
  uint16_t status;
};
struct Station {
  uint8_t start_port;
  uint16_t offline;
};

struct Case {
  const char* name;
  uint16_t first, last;
  std::initializer_list<Station> stations;
  std::initializer_list<Slave> slaves;
  bool bus_offline;
  uint16_t mask_a, mask_b;  // after; before they are 0xAAAC and 0x555C
};

constexpr uint16_t before_a = 0xAAAC;  // bits 2, 3 set, 0, 1 clear
constexpr uint16_t before_b = 0x555C;

const Case cases[] = {
    {"one station of the range", 1, 4, {{1, 0}}, {}, false, 0xAAA3, 0x5553},
    {"offline station, good plate slave", 3, 4, {{3, 1}}, {{4, 0}}, false, 0xAAA8, 0x5558},
    {"offline station, plate slave with the bus down", 3, 4, {{3, 1}}, {{4, 0}}, true, 0xAAA0, 0x5550},
    {"the first covering station decides", 5, 5, {{4, 1}, {5, 0}}, {}, false, 0xAAAC, 0x554C},
    {"plate slave with a bad status", 6, 6, {}, {{6, 3}}, false, 0xAA8C, 0x555C},
    {"plate slave turns an offline station online", 2, 2, {{1, 1}}, {{2, 0}}, false, 0xAAAE, 0x555E},
    {"first above last", 5, 2, {{1, 0}, {3, 0}}, {}, false, before_a, before_b},
    {"nothing configured clears the range", 1, 16, {}, {}, false, 0x0000, 0x0000},
    {"numbers 0 and above 16 own no bit", 0, 40, {{0, 0}, {15, 0}}, {{17, 0}, {0, 0}}, false, 0xC001, 0xC001},
    {"range ending at 65535", 16, 65535, {{16, 0}}, {}, false, 0xAAAC, 0xD55C},
    {"whole 16-bit range", 0, 65535, {{2, 0}}, {}, false, 0x0006, 0x0006},
};

class StationMasksTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetIodbForTest(); }
  HostStatusBlock host_{};
};

TEST_F(StationMasksTest, Update) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetIodbForTest();
    Iodb& db = Db();
    host_ = HostStatusBlock{};
    host_.online_mask_a = before_a;
    host_.online_mask_b = before_b;
    db.HostStatus.set(&host_);
    db.FirstStation.set(c.first);
    db.LastStation.set(c.last);
    db.BusOffline.set(c.bus_offline ? 1 : 0);
    int count = 0;
    for (const Station& s : c.stations) {
      db.CcStations[count].StartPort = s.start_port;
      db.CcStations[count].Offline.set(s.offline);
      db.CcStations[count].StationId.set(0);  // plays no part
      ++count;
    }
    db.CcStationCount.set(count);
    count = 0;
    for (const Slave& s : c.slaves) {
      db.PlateSlaves[count].StartPort = s.start_port;
      db.PlateSlaves[count].PlateNo = 255;
      db.PlateSlaves[count].Status.set(s.status);
      ++count;
    }
    db.PlateSlaveCount.set(count);

    UpdateStationMasks();
    EXPECT_EQ(host_.online_mask_a, c.mask_a);
    EXPECT_EQ(host_.online_mask_b, c.mask_b);
  }
}

// Counts beyond the tables are held to them: the entries past the used ones
// (all zero, StartPort 0) would make stations 0 and 1 online.
TEST_F(StationMasksTest, CountsBeyondTheTables) {
  Db().HostStatus.set(&host_);
  Db().FirstStation.set(1);
  Db().LastStation.set(16);
  Db().CcStations[0].StartPort = 3;
  Db().CcStations[0].Offline.set(1);
  Db().CcStationCount.set(1000);
  Db().PlateSlaveCount.set(-5);
  UpdateStationMasks();
  EXPECT_EQ(host_.online_mask_a, 0x0001);  // station 1: the zero entries cover it, and they are not Offline
}

TEST_F(StationMasksTest, NoHostRecordYet) {
  Db().FirstStation.set(1);
  Db().LastStation.set(16);
  UpdateStationMasks();  // nothing to write into, and no crash
  SUCCEED();
}

// Two threads recompute the masks while the station comes online between
// them, in virtual time with interleaving over a fixed range of seeds: the
// first looks while the station is offline and may write only after the
// second has looked at it online and set its bit. Once both are done the
// bit is set: a write made on an older look is never the last word.
struct Recomputer {
  platform::Event* go = nullptr;
  bool done = false;
};
void RecomputeOnSignal(void* argument) {
  auto& r = *static_cast<Recomputer*>(argument);
  for (;;) {
    if (platform::WaitEvent(r.go, 0xFFFFFFFF) != platform::WaitResult::signalled) continue;
    UpdateStationMasks();
    r.done = true;
  }
}

TEST_F(StationMasksTest, AWriteOnAnOlderLookIsNeverTheLastWord) {
  PlatformUseVirtualTime(0);
  static HostStatusBlock host{};
  Iodb& db = Db();
  db.HostStatus.set(&host);
  db.FirstStation.set(1);
  db.LastStation.set(1);
  CcStation& station = db.CcStations[0];
  station.StartPort = 1;
  db.CcStationCount.set(1);
  static Recomputer first, second;
  for (Recomputer* r : {&first, &second}) {
    r->go = platform::CreateEvent();
    ASSERT_TRUE(platform::StartThread(RecomputeOnSignal, r));
  }
  PlatformAdvance(0);

  std::string wrong;
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    station.Offline.set(1);
    UpdateStationMasks();
    ASSERT_EQ(host.online_mask_a & 1, 0);
    first.done = second.done = false;
    PlatformInterleave(seed, 4, 4);
    platform::SignalEvent(first.go);
    PlatformAdvance(1);  // the first thread looks, and may be held back before it writes
    station.Offline.set(0);
    platform::SignalEvent(second.go);
    for (int ms = 0; ms < 100 && !(first.done && second.done); ++ms) PlatformAdvance(1);
    PlatformInterleave(0, 0, 0);
    for (int ms = 0; ms < 100 && !(first.done && second.done); ++ms) PlatformAdvance(1);
    ASSERT_TRUE(first.done && second.done) << "seed " << seed;
    if ((host.online_mask_a & 1) == 0 || (host.online_mask_b & 1) == 0) wrong += " " + std::to_string(seed);
  }
  EXPECT_EQ(wrong, "") << "seeds whose masks miss the online station";
}

}  // namespace
}  // namespace pb
