// Point access by PointAddress over tables filled by hand: which plate
// answers, the result codes, what is stored, and what is left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "tests/api/support/tables.h"

namespace pb::test {
namespace {

// Checks the four point calls, GetAiAD, GetDiAD, SetAoAD and SetDoAD, against one hand-filled set
// of tables: the result code, the value moved, and that nothing else in the tables changed. Build
// fills the tables, and the enums below name positions in them, so its Add calls must keep the
// enums' order. Read cases go through RunGetCases on one build; write cases go through
// RunSetCases, which rebuilds for each case because a write leaves traces. Both take a DbSnapshot
// just before the call and compare with it afterwards. The remaining tests cover the command
// points, counts larger than the tables, and exports with fixed answers.
constexpr Counts four_each{4, 16, 4, 16};

// Entries of the world below, by table index.
enum SlaveIndex { slave_1_0, slave_1_2_bad, slave_1_2 };
// Positions in CcStations, in the order of the AddStation calls in Build, not station numbers:
// station_7_offline is 2 because it is added third. Inserting a station in Build shifts the
// entries after it.
enum StationIndex { station_4, station_5, station_7_offline, station_9_unconfigured, station_15 };
// Positions in station 4's plate table, in the order of its AddPlate calls, so plate_16 is entry
// 3. Index 3 is added twice, and plate_3_unreadable (4) and plate_3 (5) tell those two entries
// apart.
enum Station4Plate { plate_0, plate_1_faulted, plate_2_unreadable, plate_16, plate_3_unreadable, plate_3 };

// Build and the accessors are public because RunSetCases, a free function, rebuilds the world
// through the fixture.
class PointAccessTest : public TablesTest {
 public:
  // The base class sets up first; then the world goes in, so a test that never calls Build itself
  // still starts from filled tables.
  void SetUp() override {
    TablesTest::SetUp();
    Build();
  }

  // Plate slaves under station number 1, CC stations from 4 to 16.
  void Build() {
    // Build runs many times within one test. Without clearing, entries of the run before would
    // remain and the enum positions would not match the new ones.
    Clear();
    // Counts run Ai, Di, Ao, Do. With 4, 8, 2 and 16 here, GetDiAD point 8 and SetAoAD point 2 are
    // the first points refused with code 4.
    PlateSlave& s0 = AddPlateSlave(1, 0, {4, 8, 2, 16});
    // Two slaves share station 1 and index 2. The first has a bad status and holds 0xBAD and 7, so
    // a lookup that stops there instead of going on to s2 shows in the value read.
    PlateSlave& s1 = AddPlateSlave(1, 2, {4, 4, 4, 4}, 1);
    PlateSlave& s2 = AddPlateSlave(1, 2, {4, 4, 4, 4});
    for (int i = 0; i < 4; ++i) {
      // Values tell where they came from: 0x103 is point 3 of slave 0, 0x201 point 1 of the good
      // slave 2. A wrong entry or a wrong offset therefore gives a different number.
      s0.Ai[i].set(static_cast<uint16_t>(0x100 + i));
      s0.Di[i].set(i % 2);
      s1.Ai[i].set(0xBAD);
      s1.Di[i].set(7);
      s2.Ai[i].set(static_cast<uint16_t>(0x200 + i));
      s2.Di[i].set(0x20 + i);
    }

    // Under station number 5 the plates from index 16 up answer as plates 0 up, so Address(5, 0,
    // 2) reaches p16 and reads its Di[2], 0x18.
    CcStation& c4 = AddStation(4, 0x4444);  // covers 4 and 5
    c4.RequestCount.set(7);
    StationPlate& p0 = AddPlate(c4, 0, 0x81, four_each);
    // Faulted and unreadable plates are told apart. A read of p1 gives 0xFF, while p2 is passed
    // over and, with no other plate 2, gives 1. Writes store into both, with codes 0xFF and 0.
    StationPlate& p1 = AddPlate(c4, 1, 0x82, four_each, plate_status_faulted);
    StationPlate& p2 = AddPlate(c4, 2, 0x83, four_each, 0x01);
    StationPlate& p16 = AddPlate(c4, 16, 0x84, four_each);
    // The unreadable entry comes first on purpose: reads go on to p3b, so point 2 gives 0x302, but
    // writes land in p3a. Swapping the two lines would make both directions pick the same entry.
    StationPlate& p3a = AddPlate(c4, 3, 0x85, four_each, 0x01);
    StationPlate& p3b = AddPlate(c4, 3, 0x86, four_each);
    for (int i = 0; i < 4; ++i) {
      p0.Ai[i].set(static_cast<uint16_t>(0x400 + i));
      p0.Di[i].set(0x40 + i);
      p1.Ai[i].set(0xE0E0);
      p2.Ai[i].set(0xBAD);
      p16.Ai[i].set(static_cast<uint16_t>(0x1600 + i));
      p16.Di[i].set(0x16 + i);
      p3a.Ai[i].set(0xBAD);
      p3b.Ai[i].set(static_cast<uint16_t>(0x300 + i));
    }
    // 0x0100 has a zero low byte, and the 0x10000 in Do[5] a zero low half. Writing 0 over them
    // must count as a change; a compare narrower than the point would see none and leave
    // OutputsDirty clear.
    p0.Ao[2].set(0x0100);
    // Written again with the same value, like the 9 in Do[6], by the cases that expect no new
    // flag.
    p0.Ao[3].set(0x0077);
    p0.Do[5].set(0x10000);
    p0.Do[6].set(9);

    CcStation& c5 = AddStation(5, 0x5555);  // shadowed: the entry for 4 covers 5
    // Must never be read: Address(5, 0, 0) is expected to give 0x1600 from p16 of the entry for 4.
    AddPlate(c5, 0, 0x81, four_each).Ai[0].set(0x5500);
    AddPlate(c5, 3, 0x83, four_each).Ai[0].set(0x5503);  // the entry for 4 has no plate 19

    // Offline and with a zero id at once. Its plates are expected to answer 1, not the 0xFF of an
    // unconfigured station, so the offline test has to come first.
    CcStation& c7 = AddStation(7, 0, 1);  // not reached yet
    c7.RequestCount.set(3);
    AddPlate(c7, 1, 0x81, four_each).Ai[0].set(0xBAD);

    AddPlate(AddStation(9, 0), 1, 0x81, four_each).Ai[0].set(0xBAD);  // configuration not read
    AddPlate(AddStation(15, 0x0F0F), 16, 0x81, four_each).Ai[0].set(0xBAD);  // 16 is no PointAddress station
  }

  // Both accessors take table positions, as named by the enums: Plate(station_4, plate_16) is
  // CcStations[0].Plates[3].
  static CcStation& Station(int index) { return Db().CcStations[index]; }
  static StationPlate& Plate(int station, int plate) { return Station(station).Plates[plate]; }
};

// One read and its expected answer. With a non-zero code the caller's variable must stay as it
// was, so the 0 in those rows is only a filler.
template <typename T>
struct GetCase {
  const char* name;
  uint16_t address;
  bool bus_offline;
  uint16_t code;
  T value;  // only when code is 0
};

// Needs no rebuild between cases: reads must change nothing, and BusOffline, the one field altered
// here, is set anew for each case.
template <typename T>
void RunGetCases(const std::vector<GetCase<T>>& cases, uint16_t (*get)(uint16_t, T*)) {
  for (const GetCase<T>& c : cases) {
    SCOPED_TRACE(c.name);
    Db().BusOffline.set(c.bus_offline ? 1 : 0);
    // Taken after BusOffline is set, or that store would be counted as a change made by the call.
    const DbSnapshot before;
    // A marker other than 0 catches a failing call that clears the variable. No case expects
    // 0x5A5A as a value, so it cannot be mistaken for a result.
    const T untouched = static_cast<T>(0x5A5A);
    T value = untouched;
    EXPECT_EQ(get(c.address, &value), c.code);
    EXPECT_EQ(value, c.code == 0 ? c.value : untouched);
    before.ExpectOnlyChanged();
  }
}

// One write and its expected effect. Code and stored are separate because a non-zero code may
// still store: a faulted plate takes the value and answers 0xFF. stored is a function called after
// Build, so it looks the point up in the rebuilt tables.
template <typename T>
struct SetCase {
  const char* name;
  uint16_t address;
  T value;
  bool bus_offline;
  uint16_t code;
  Relaxed<T>* (*stored)();  // where the value lands; nullptr: nowhere, and it is not even read
  int dirty_station;        // whose OutputsDirty is set; -1: none
  bool dirty_before = false;  // every station's OutputsDirty already set before the call
};

// Each case gets a fresh world, since a value stored or a flag raised by one case would change
// what the next one finds.
template <typename T>
void RunSetCases(PointAccessTest& world, const std::vector<SetCase<T>>& cases,
                 uint16_t (*set)(uint16_t, const T*)) {
  for (const SetCase<T>& c : cases) {
    SCOPED_TRACE(c.name);
    world.Build();
    Db().BusOffline.set(c.bus_offline ? 1 : 0);
    // Set before the snapshot, so a call that cleared a flag already raised would show up as a
    // change.
    if (c.dirty_before) {
      for (CcStation& station : Db().CcStations) station.OutputsDirty.set(1);
    }
    const DbSnapshot before;
    // A set that stores nothing must not read the host's variable at all.
    EXPECT_EQ(set(c.address, c.stored != nullptr ? &c.value : nullptr), c.code);
    if (c.stored != nullptr) {
      EXPECT_EQ(c.stored()->get(), c.value);
    }
    // dirty_station is a table position, and station_4 is 0, so 0 has to count as a station here.
    if (c.dirty_station >= 0) {
      EXPECT_EQ(Db().CcStations[c.dirty_station].OutputsDirty.get(), 1);
      before.ExpectOnlyChanged({DbSnapshot::Of(*c.stored()),
                                DbSnapshot::Of(Db().CcStations[c.dirty_station].OutputsDirty)});
    } else if (c.stored != nullptr) {
      // Stored without raising a flag: a plate slave's point, or a value equal to the one already
      // there. Only the point itself may differ from the snapshot.
      before.ExpectOnlyChanged({DbSnapshot::Of(*c.stored())});
    } else {
      before.ExpectOnlyChanged();
    }
  }
}

// Under StartPort, points 0 to 2 of plate 0 are diagnostic words and plate inputs begin at point
// 3, so Address(4, 0, 3) gives p0's Ai[3], 0x403. Under StartPort + 1 there are none: Address(5,
// 0, 1) gives p16's Ai[1], 0x1601. Code 1 means nothing answers, 4 a point at or past the count,
// 0xFF a faulted plate or unconfigured station.
TEST_F(PointAccessTest, GetAiAD) {
  RunGetCases<uint16_t>(
      {
          {"plate slave", Address(1, 0, 3), false, 0, 0x103},
          {"plate slave point at its count", Address(1, 0, 4), false, 4, 0},
          {"plate slave point 255", Address(1, 0, 255), false, 4, 0},
          {"plate slave while the bus is down", Address(1, 0, 0), true, 1, 0},
          {"bad plate slave passed over for the next", Address(1, 2, 1), false, 0, 0x201},
          {"no plate slave with the index", Address(1, 1, 0), false, 1, 0},
          {"station id", Address(4, 0, 0), false, 0, 0x4444},
          {"request count", Address(4, 0, 1), false, 0, 7},
          {"reserved diagnostic word", Address(4, 0, 2), false, 0, 0},
          {"diagnostics of an offline station", Address(7, 0, 1), false, 0, 3},
          {"station id of a station not reached", Address(7, 0, 0), false, 0, 0},
          {"point 3 of an offline station", Address(7, 0, 3), false, 1, 0},
          {"offline station's plate", Address(7, 1, 0), false, 1, 0},
          {"diagnostics of an unconfigured station", Address(9, 0, 1), false, 0, 0},
          {"unconfigured station's plate", Address(9, 1, 0), false, 0xFF, 0},
          {"station plate 0 point 3", Address(4, 0, 3), false, 0, 0x403},
          {"station plate point at its count", Address(4, 0, 4), false, 4, 0},
          {"faulted plate", Address(4, 1, 0), false, 0xFF, 0},
          {"faulted plate, count tested first", Address(4, 1, 4), false, 4, 0},
          {"unreadable plate, no other", Address(4, 2, 0), false, 1, 0},
          {"unreadable plate passed over for the next", Address(4, 3, 2), false, 0, 0x302},
          {"plate 16 under StartPort + 1", Address(5, 0, 0), false, 0, 0x1600},
          {"no diagnostics of a shadowed station", Address(5, 0, 1), false, 0, 0x1601},
          {"the covering station decides, with no such plate", Address(5, 3, 0), false, 1, 0},
          {"no plate with the index", Address(4, 5, 0), false, 1, 0},
          {"station number below StartPort", Address(3, 0, 3), false, 1, 0},
          {"plates 16 up of StartPort 15 unreachable", Address(15, 0, 3), false, 1, 0},
          {"diagnostics of StartPort 15", Address(15, 0, 0), false, 0, 0x0F0F},
          {"nothing at all", Address(0, 0, 0), false, 1, 0},
      },
      GetAiAD);
}

// Digital reads have no diagnostic words, so Address(4, 0, 0) goes straight to p0's Di[0], 0x40,
// and an unconfigured station answers 0xFF even at plate 0.
TEST_F(PointAccessTest, GetDiAD) {
  RunGetCases<int32_t>(
      {
          {"plate slave", Address(1, 0, 3), false, 0, 1},
          {"plate slave point at its count", Address(1, 0, 8), false, 4, 0},
          {"plate slave while the bus is down", Address(1, 0, 0), true, 1, 0},
          {"bad plate slave passed over for the next", Address(1, 2, 1), false, 0, 0x21},
          {"no diagnostic points: a plate point", Address(4, 0, 0), false, 0, 0x40},
          {"no diagnostic points on an offline station", Address(7, 0, 0), false, 1, 0},
          {"unconfigured station", Address(9, 0, 0), false, 0xFF, 0},
          {"station plate point at its count", Address(4, 0, 16), false, 4, 0},
          {"faulted plate", Address(4, 1, 0), false, 0xFF, 0},
          {"unreadable plate, no other", Address(4, 2, 0), false, 1, 0},
          {"plate 16 under StartPort + 1", Address(5, 0, 2), false, 0, 0x18},
          {"station number below StartPort", Address(3, 0, 0), false, 1, 0},
      },
      GetDiAD);
}

// Station plates are chosen differently than for reads: the first entry with the index takes the
// value whatever its status. Bad plate slaves are still passed over. The flag belongs to stations
// and goes up only when the stored value changes. Points 0 and 1 of plate 0 under StartPort are
// command points, so plain storing is tried on points 2 and 3.
TEST_F(PointAccessTest, SetAoAD) {
  RunSetCases<uint16_t>(
      *this,
      {
          {"plate slave, no flag", Address(1, 0, 1), 0x1234, false, 0,
           [] { return &Db().PlateSlaves[slave_1_0].Ao[1]; }, -1},
          {"plate slave point at its count", Address(1, 0, 2), 1, false, 4, nullptr, -1},
          {"plate slave while the bus is down", Address(1, 0, 0), 1, true, 1, nullptr, -1},
          {"bad plate slave passed over for the next", Address(1, 2, 3), 0x55, false, 0,
           [] { return &Db().PlateSlaves[slave_1_2].Ao[3]; }, -1},
          {"station plate 0 point 2, 16-bit compare", Address(4, 0, 2), 0x0000, false, 0,
           [] { return &Plate(station_4, plate_0).Ao[2]; }, station_4},
          {"value already stored: no flag", Address(4, 0, 3), 0x0077, false, 0,
           [] { return &Plate(station_4, plate_0).Ao[3]; }, -1},
          {"value already stored: a set flag stays set", Address(4, 0, 3), 0x0077, false, 0,
           [] { return &Plate(station_4, plate_0).Ao[3]; }, -1, true},
          {"station plate point at its count", Address(4, 0, 4), 1, false, 4, nullptr, -1},
          {"faulted plate stores", Address(4, 1, 0), 0x0E0E, false, 0xFF,
           [] { return &Plate(station_4, plate_1_faulted).Ao[0]; }, station_4},
          {"unreadable plate stores", Address(4, 2, 0), 0x0202, false, 0,
           [] { return &Plate(station_4, plate_2_unreadable).Ao[0]; }, station_4},
          {"first plate with the index takes it", Address(4, 3, 0), 0x0303, false, 0,
           [] { return &Plate(station_4, plate_3_unreadable).Ao[0]; }, station_4},
          {"point 0 under StartPort + 1 is no command point", Address(5, 0, 0), 0x1616, false, 0,
           [] { return &Plate(station_4, plate_16).Ao[0]; }, station_4},
          {"the covering station decides, with no such plate", Address(5, 3, 0), 1, false, 1, nullptr, -1},
          {"command point of an offline station", Address(7, 0, 0), 1, false, 1, nullptr, -1},
          {"offline station's plate", Address(7, 1, 0), 1, false, 1, nullptr, -1},
          {"unconfigured station", Address(9, 0, 2), 1, false, 0xFF, nullptr, -1},
          {"unconfigured station's plate", Address(9, 1, 0), 1, false, 0xFF, nullptr, -1},
          {"no plate with the index", Address(4, 5, 0), 1, false, 1, nullptr, -1},
          {"station number below StartPort", Address(3, 0, 2), 1, false, 1, nullptr, -1},
          {"plates 16 up of StartPort 15 unreachable", Address(15, 0, 2), 1, false, 1, nullptr, -1},
      },
      SetAoAD);
}

// Only point 0 under StartPort is special here, so point 1 of plate 0 is already an ordinary
// output. Points 15 and 16 lie on either side of a count of 16, and -5 shows that the sign is
// kept.
TEST_F(PointAccessTest, SetDoAD) {
  RunSetCases<int32_t>(
      *this,
      {
          {"plate slave, no flag", Address(1, 0, 15), -5, false, 0,
           [] { return &Db().PlateSlaves[slave_1_0].Do[15]; }, -1},
          {"plate slave point at its count", Address(1, 0, 16), 1, false, 4, nullptr, -1},
          {"plate slave while the bus is down", Address(1, 0, 0), 1, true, 1, nullptr, -1},
          {"station plate 0 point 1", Address(4, 0, 1), 1, false, 0, [] { return &Plate(station_4, plate_0).Do[1]; },
           station_4},
          {"32-bit compare", Address(4, 0, 5), 0, false, 0, [] { return &Plate(station_4, plate_0).Do[5]; },
           station_4},
          {"value already stored: no flag", Address(4, 0, 6), 9, false, 0,
           [] { return &Plate(station_4, plate_0).Do[6]; }, -1},
          {"value already stored: a set flag stays set", Address(4, 0, 6), 9, false, 0,
           [] { return &Plate(station_4, plate_0).Do[6]; }, -1, true},
          {"station plate point at its count", Address(4, 0, 16), 1, false, 4, nullptr, -1},
          {"faulted plate stores", Address(4, 1, 15), 1, false, 0xFF,
           [] { return &Plate(station_4, plate_1_faulted).Do[15]; }, station_4},
          {"unreadable plate stores", Address(4, 2, 0), 1, false, 0,
           [] { return &Plate(station_4, plate_2_unreadable).Do[0]; }, station_4},
          {"first plate with the index takes it", Address(4, 3, 0), 1, false, 0,
           [] { return &Plate(station_4, plate_3_unreadable).Do[0]; }, station_4},
          {"point 0 under StartPort + 1 is no trigger", Address(5, 0, 0), 1, false, 0,
           [] { return &Plate(station_4, plate_16).Do[0]; }, station_4},
          {"trigger of an offline station", Address(7, 0, 0), 1, false, 1, nullptr, -1},
          {"unconfigured station", Address(9, 0, 1), 1, false, 0xFF, nullptr, -1},
          {"no plate with the index", Address(4, 5, 0), 1, false, 1, nullptr, -1},
          {"station number below StartPort", Address(3, 0, 1), 1, false, 1, nullptr, -1},
      },
      SetDoAD);
}

// Writes to the command points, each followed by what the station thread
// would see: whether the write requested a command (the test then takes the
// request, as the station thread does) and nothing else changed.
TEST_F(PointAccessTest, CommandPoints) {
  // The underscore is there because do is a keyword.
  enum Call { ao, do_ };
  struct Step {
    Call call;
    uint8_t point;
    int32_t value;
    bool requests;
  };
  // The three bytes at the end are what the command fields must hold after the last step, not
  // after each one.
  struct Case {
    const char* name;
    int station;
    std::vector<Step> steps;
    uint8_t trigger, param_a, param_b;
  };
  // A request is expected when exactly 1 is written over a stored 0. After 2 the stored byte is
  // not 0, so a 1 requests nothing. 256 stores its low byte, 0, so the 1 after it does request.
  // 0x101 also stores 1 but requests nothing, as the whole value is tested, not the byte kept.
  const Case cases[] = {
      {"1, 1", station_4, {{do_, 0, 1, true}, {do_, 0, 1, false}}, 1, 0, 0},
      {"1, 0, 1", station_4, {{do_, 0, 1, true}, {do_, 0, 0, false}, {do_, 0, 1, true}}, 1, 0, 0},
      {"2, 1", station_4, {{do_, 0, 2, false}, {do_, 0, 1, false}}, 1, 0, 0},
      {"256, 1", station_4, {{do_, 0, 256, false}, {do_, 0, 1, true}}, 1, 0, 0},
      {"0x101 keeps its low byte", station_4, {{do_, 0, 0x101, false}}, 1, 0, 0},
      {"parameters: low bytes", station_4, {{ao, 0, 0x1234, false}, {ao, 1, 0xABCD, false}}, 0, 0x34, 0xCD},
      {"parameters and trigger of an unconfigured station",
       station_9_unconfigured,
       {{ao, 0, 0x11, false}, {ao, 1, 0x22, false}, {do_, 0, 1, true}},
       1,
       0x11,
       0x22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    CcStation& station = Station(c.station);
    // The address must use StartPort itself; under StartPort + 1 these points are ordinary
    // outputs.
    const uint16_t start_port = station.StartPort;
    const DbSnapshot before;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.value);
      const uint16_t address = Address(start_port, 0, step.point);
      const auto analog = static_cast<uint16_t>(step.value);
      EXPECT_EQ(step.call == ao ? SetAoAD(address, &analog) : SetDoAD(address, &step.value), 0);
      // Checks and clears in one step. A request left standing would make the next step seem to
      // raise one, and would show as a change at the end.
      EXPECT_EQ(station.CommandPending.exchange(0), step.requests ? 1 : 0);
    }
    EXPECT_EQ(station.CommandTrigger.get(), c.trigger);
    // Only low bytes are kept: 0x1234 leaves 0x34 and 0xABCD leaves 0xCD, and the calls still
    // return 0.
    EXPECT_EQ(station.CommandParamA.get(), c.param_a);
    EXPECT_EQ(station.CommandParamB.get(), c.param_b);
    // No OutputsDirty, no plate value: only the command fields.
    before.ExpectOnlyChanged({DbSnapshot::Of(station.CommandTrigger), DbSnapshot::Of(station.CommandParamA),
                              DbSnapshot::Of(station.CommandParamB)});
  }
}

// A station that reports more plates than it can hold is walked no further
// than its table, and points beyond 128 are never read, whatever the counts say.
TEST_F(PointAccessTest, CountsBeyondTheTables) {
  CcStation& station = Station(station_4);
  station.PlateCount.set(0xFFFF);
  Plate(station_4, plate_0).AiCount.set(255);
  Plate(station_4, plate_0).AoCount.set(255);
  Db().CcStationCount.set(1000);
  Db().PlateSlaveCount.set(1000);
  uint16_t value = 0;
  // The count of 255 would admit both points; the limit of 128 makes 127 the last one that can be
  // read.
  EXPECT_EQ(GetAiAD(Address(4, 0, 127), &value), 0);
  EXPECT_EQ(GetAiAD(Address(4, 0, 128), &value), 4);
  // A null value pointer proves the point is refused before the value is read.
  EXPECT_EQ(SetAoAD(Address(4, 0, 200), nullptr), 4);
  EXPECT_EQ(GetAiAD(Address(4, 9, 0), &value), 1);  // no plate 9 in the 32 entries
  // No entry starts at 13 or 14, so nothing ends the search early, and with counts of 1000 only
  // the table sizes can stop it.
  EXPECT_EQ(GetAiAD(Address(14, 0, 0), &value), 1);
}

TEST(InertExports, FixedAnswers) {
  EXPECT_EQ(GetAiFloat(), 1);
  EXPECT_EQ(SetAoFloat(), 1);
  EXPECT_EQ(SetPlNo(), 0);
  // Compares addresses, not answers: each pair must be one and the same function under two names.
  // The casts allow this whatever the declared signatures are.
  EXPECT_EQ(reinterpret_cast<void*>(&SetAoFloat), reinterpret_cast<void*>(&GetAiFloat));
  EXPECT_EQ(reinterpret_cast<void*>(&GetSoe), reinterpret_cast<void*>(&ReInitIODB));
}

}  // namespace
}  // namespace pb::test
