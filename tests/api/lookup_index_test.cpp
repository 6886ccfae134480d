// The index against a walk of the tables: random configurations and random
// plate lists (duplicates, every status, offline and unconfigured stations,
// overlapping StartPorts, counts beyond the tables), every address of the
// 16-bit space through all four point calls, and the queries over every
// station number a station can serve, with the index built and without it.
// The walk below is the reference: it visits the tables in order as the
// lookup rules read, entry by entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "iodb/station_index.h"

namespace pb {
namespace {

namespace walk {

constexpr uint16_t done = 0, nothing = 1, beyond = 4, not_ready = 0xFF;

int Clamp(int32_t count, int capacity) { return count < 0 ? 0 : count > capacity ? capacity : count; }
int Slaves() { return Clamp(Db().PlateSlaveCount.get(), plate_slaves_max); }
int Stations() { return Clamp(Db().CcStationCount.get(), cc_stations_max); }
int Plates(const CcStation& s) { return Clamp(s.PlateCount.get(), station_plates_max); }
int Points(int count) { return Clamp(count, points_per_kind_max); }
bool Serves(const CcStation& s, uint32_t n) { return s.StartPort <= n && n < s.StartPort + 2u; }
int32_t IndexUnder(const CcStation& s, uint16_t plate_no, uint32_t n) {
  return static_cast<int32_t>(plate_no) - 16 * static_cast<int32_t>(n - s.StartPort);
}

PlateSlave* GoodSlave(uint32_t s, uint32_t p, bool bus_matters) {
  if (bus_matters && Db().BusOffline.get() != 0) return nullptr;
  for (int i = 0; i < Slaves(); ++i) {
    PlateSlave& slave = Db().PlateSlaves[i];
    if (slave.StartPort == s && slave.PlateNo == p && slave.Status.get() == 0) return &slave;
  }
  return nullptr;
}

// Which kind of point, by call.
enum Kind { kAi, kDi, kAo, kDo };
int SlaveCount(const PlateSlave& x, Kind k) { return k == kAi ? x.AiNum : k == kDi ? x.DiNum : k == kAo ? x.AoNum : x.DoNum; }
int PlateCountOf(const StationPlate& x, Kind k) {
  return k == kAi ? x.AiCount.get() : k == kDi ? x.DiCount.get() : k == kAo ? x.AoCount.get() : x.DoCount.get();
}
int32_t SlaveValue(const PlateSlave& x, Kind k, int n) { return k == kAi ? x.Ai[n].get() : x.Di[n].get(); }
int32_t PlateValue(const StationPlate& x, Kind k, int n) { return k == kAi ? x.Ai[n].get() : x.Di[n].get(); }

struct Read {
  uint16_t code;
  int32_t value;
};

Read Get(uint16_t address, Kind kind) {
  const uint32_t s = address >> 12, p = (address >> 8) & 0xF, n = address & 0xFF;
  if (PlateSlave* slave = GoodSlave(s, p, true)) {
    if (n >= static_cast<uint32_t>(Points(SlaveCount(*slave, kind)))) return {beyond, 0};
    return {done, SlaveValue(*slave, kind, n)};
  }
  for (int i = 0; i < Stations(); ++i) {
    CcStation& st = Db().CcStations[i];
    if (kind == kAi && st.StartPort == s && p == 0 && n < 3) {
      return {done, n == 0 ? st.StationId.get() : n == 1 ? st.RequestCount.get() : st.Diagnostic.get()};
    }
    if (!Serves(st, s)) continue;
    if (st.Offline.get() != 0) return {nothing, 0};
    if (st.StationId.get() == 0) return {not_ready, 0};
    if (st.InputsRead.get() == 0) return {not_ready, 0};  // no input block since the configuration
    for (int j = 0; j < Plates(st); ++j) {
      StationPlate& plate = st.Plates[j];
      if (IndexUnder(st, plate.PlateNo.get(), s) != static_cast<int32_t>(p)) continue;
      if (n >= static_cast<uint32_t>(Points(PlateCountOf(plate, kind)))) return {beyond, 0};
      if (plate.Status.get() == 0xE0) return {not_ready, 0};
      if (plate.Status.get() == 0) return {done, PlateValue(plate, kind, n)};
    }
    return {nothing, 0};
  }
  return {nothing, 0};
}

// Where a set call lands, without making it.
struct Landing {
  uint16_t code;
  enum { kNowhere, kSlave, kPlate, kParamA, kParamB, kTrigger } where = kNowhere;
  void* slot = nullptr;  // the Relaxed<T> that takes the value
  CcStation* station = nullptr;
};

Landing Set(uint16_t address, Kind kind) {
  const uint32_t s = address >> 12, p = (address >> 8) & 0xF, n = address & 0xFF;
  if (PlateSlave* slave = GoodSlave(s, p, true)) {
    if (n >= static_cast<uint32_t>(Points(SlaveCount(*slave, kind)))) return {beyond};
    return {done, Landing::kSlave, kind == kAo ? static_cast<void*>(&slave->Ao[n]) : &slave->Do[n]};
  }
  for (int i = 0; i < Stations(); ++i) {
    CcStation& st = Db().CcStations[i];
    if (!Serves(st, s)) continue;
    if (st.Offline.get() != 0) return {nothing};
    if (st.StartPort == s && p == 0) {
      if (kind == kAo && n == 0) return {done, Landing::kParamA, nullptr, &st};
      if (kind == kAo && n == 1) return {done, Landing::kParamB, nullptr, &st};
      if (kind == kDo && n == 0) return {done, Landing::kTrigger, nullptr, &st};
    }
    if (st.StationId.get() == 0) return {not_ready};
    for (int j = 0; j < Plates(st); ++j) {
      StationPlate& plate = st.Plates[j];
      if (IndexUnder(st, plate.PlateNo.get(), s) != static_cast<int32_t>(p)) continue;
      if (n >= static_cast<uint32_t>(Points(PlateCountOf(plate, kind)))) return {beyond};
      void* slot = kind == kAo ? static_cast<void*>(&plate.Ao[n]) : &plate.Do[n];
      return {plate.Status.get() == 0xE0 ? not_ready : done, Landing::kPlate, slot, &st};
    }
    return {nothing};
  }
  return {nothing};
}

void PutEntry(uint8_t* b, int32_t q, uint8_t type, uint8_t status) {
  if (q < 0 || q > 15) return;
  b[2 * q] = type;
  b[2 * q + 1] = status;
}

uint16_t StationCheck(uint16_t s, uint8_t* b) {
  std::memset(b, 0xFF, 32);
  bool found = false;
  if (Db().BusOffline.get() == 0) {
    for (int i = 0; i < Slaves(); ++i) {
      const PlateSlave& x = Db().PlateSlaves[i];
      if (x.StartPort != s || x.Status.get() != 0) continue;
      found = true;
      PutEntry(b, x.PlateNo, static_cast<uint8_t>(x.Type), 0);
    }
  }
  for (int i = 0; i < Stations(); ++i) {
    const CcStation& st = Db().CcStations[i];
    if (!Serves(st, s) || st.Offline.get() != 0) continue;
    if (st.StationId.get() == 0) return 1;
    if (st.StartPort == s) PutEntry(b, 0, 0x85, 0);
    for (int j = 0; j < Plates(st); ++j)
      PutEntry(b, IndexUnder(st, st.Plates[j].PlateNo.get(), s), st.Plates[j].Type.get(), st.Plates[j].Status.get());
    found = true;
  }
  return found ? 32 : 0;
}

// Which record SinglePlateRequest writes: a slave, a station's header, a plate.
struct Report {
  uint16_t code;  // 0 or 1 when nothing is written
  const PlateSlave* slave = nullptr;
  const CcStation* header = nullptr;
  const StationPlate* plate = nullptr;
};

Report PlateRequest(uint16_t s, uint16_t p) {
  if (const PlateSlave* slave = GoodSlave(s, p, false)) return {0, slave};
  for (int i = 0; i < Stations(); ++i) {
    const CcStation& st = Db().CcStations[i];
    if (st.StartPort == s && p == 0) return {0, nullptr, &st};
    if (!Serves(st, s)) continue;
    if (st.Offline.get() != 0) return {0};
    if (st.StationId.get() == 0) return {1};
    for (int j = 0; j < Plates(st); ++j)
      if (IndexUnder(st, st.Plates[j].PlateNo.get(), s) == static_cast<int32_t>(p)) return {0, nullptr, nullptr, &st.Plates[j]};
    return {0};
  }
  return {0};
}

}  // namespace walk

class LookupIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetIodbForTest(); }

  template <typename T>
  T Pick(std::initializer_list<T> values) {
    std::uniform_int_distribution<size_t> d(0, values.size() - 1);
    return *(values.begin() + d(rng_));
  }
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(int percent) { return Uniform(1, 100) <= percent; }

  // Station numbers crowd into 0 to 17 so that entries meet; now and then
  // one far away, and counts beyond the tables.
  void RandomTables(uint32_t seed) {
    rng_.seed(seed);
    ResetIodbForTest();
    Iodb& db = Db();
    const int slaves = Chance(10) ? Uniform(17, 40) : Uniform(0, 16);
    for (int i = 0; i < plate_slaves_max; ++i) {
      PlateSlave& x = db.PlateSlaves[i];
      x.Type = Chance(90) ? 0x89 : static_cast<uint16_t>(Uniform(0, 0xFFFF));
      x.StartPort = static_cast<uint16_t>(Chance(90) ? Uniform(0, 17) : Pick<int>({255, 256, 300, 0xFFFF}));
      x.PlateNo = static_cast<uint16_t>(Chance(90) ? Uniform(0, 17) : Pick<int>({255, 300}));
      x.Status.set(static_cast<uint16_t>(Chance(70) ? 0 : Uniform(1, 0xFFFF)));
      x.AiNum = static_cast<uint8_t>(Uniform(0, 255));
      x.DiNum = static_cast<uint8_t>(Uniform(0, 255));
      x.AoNum = static_cast<uint8_t>(Uniform(0, 255));
      x.DoNum = static_cast<uint8_t>(Uniform(0, 255));
      for (int k = 0; k < points_per_kind_max; ++k) {
        x.Ai[k].set(static_cast<uint16_t>(Uniform(0, 0xFFFF)));
        x.Di[k].set(Uniform(0, 1));
      }
    }
    db.PlateSlaveCount.set(slaves);
    const int stations = Chance(10) ? Uniform(17, 40) : Uniform(0, 16);
    for (int i = 0; i < cc_stations_max; ++i) {
      CcStation& st = db.CcStations[i];
      st.StartPort = static_cast<uint8_t>(Chance(90) ? Uniform(0, 17) : Pick<int>({254, 255}));
      st.CcNo = static_cast<uint8_t>(Uniform(1, 255));
      st.Offline.set(Chance(20) ? 1 : 0);
      st.StationId.set(static_cast<uint16_t>(Chance(20) ? 0 : Uniform(1, 0xFFFF)));
      st.InputsRead.set(Chance(85) ? 1 : 0);
      st.RequestCount.set(static_cast<uint16_t>(Uniform(0, 0xFFFF)));
      st.CycleTime.set(static_cast<uint16_t>(Uniform(0, 0xFFFF)));
      const int plates = Chance(10) ? Uniform(33, 300) : Uniform(0, 32);
      for (int j = 0; j < station_plates_max; ++j) {
        StationPlate& plate = st.Plates[j];
        plate.PlateNo.set(static_cast<uint16_t>(Chance(90) ? Uniform(0, 40) : Uniform(41, 255)));
        plate.Type.set(static_cast<uint8_t>(Uniform(0x80, 0xFF)));
        plate.Status.set(Pick<uint8_t>({0, 0, 0, 0xE0, 0x01, 0x7F}));
        plate.AiCount.set(static_cast<uint8_t>(Uniform(0, 255)));
        plate.DiCount.set(static_cast<uint8_t>(Uniform(0, 255)));
        plate.AoCount.set(static_cast<uint8_t>(Uniform(0, 255)));
        plate.DoCount.set(static_cast<uint8_t>(Uniform(0, 255)));
        for (int k = 0; k < points_per_kind_max; ++k) {
          plate.Ai[k].set(static_cast<uint16_t>(Uniform(0, 0xFFFF)));
          plate.Di[k].set(Uniform(0, 1));
          plate.Ao[k].set(static_cast<uint16_t>(Uniform(0, 3)));
          plate.Do[k].set(Uniform(0, 3));
        }
      }
      st.PlateCount.set(static_cast<uint16_t>(plates));
    }
    db.CcStationCount.set(stations);
    db.BusOffline.set(Chance(20) ? 1 : 0);
  }

  // What the station threads and the load do once the tables are filled.
  static void BuildIndex() {
    for (CcStation& st : Db().CcStations) {
      BeginPlateChange(st);
      IndexStationPlates(st);
      EndPlateChange(st);
    }
    BuildStationIndex(Db());
  }

  void CompareEveryAddress() {
    for (uint32_t a = 0; a <= 0xFFFF; ++a) {
      const auto address = static_cast<uint16_t>(a);
      CompareGet<uint16_t>(address, walk::kAi, GetAiAD);
      CompareGet<int32_t>(address, walk::kDi, GetDiAD);
      CompareSet<uint16_t>(address, walk::kAo, SetAoAD);
      CompareSet<int32_t>(address, walk::kDo, SetDoAD);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "address 0x" << std::hex << a;
        return;
      }
    }
  }

  template <typename T>
  void CompareGet(uint16_t address, walk::Kind kind, uint16_t (*get)(uint16_t, T*)) {
    const walk::Read expected = walk::Get(address, kind);
    T value = static_cast<T>(0x5A5A);
    ASSERT_EQ(get(address, &value), expected.code);
    ASSERT_EQ(value, expected.code == 0 ? static_cast<T>(expected.value) : static_cast<T>(0x5A5A));
  }

  template <typename T>
  void CompareSet(uint16_t address, walk::Kind kind, uint16_t (*set)(uint16_t, const T*)) {
    const walk::Landing expected = walk::Set(address, kind);
    // Small values, so that some writes change nothing.
    const T value = static_cast<T>(kind == walk::kDo ? Pick<int>({0, 1, 1, 2, 256, 3}) : Uniform(0, 3));
    auto* slot = static_cast<Relaxed<T>*>(expected.slot);
    const T before = slot != nullptr ? slot->get() : T{};
    CcStation* st = expected.station;
    uint8_t trigger = 0;
    int32_t pending = 0;
    if (st != nullptr) {
      st->OutputsDirty.set(0);
      trigger = st->CommandTrigger.get();
      pending = st->CommandPending.get();
    }
    // A call that stores nothing must not even read the value.
    ASSERT_EQ(set(address, expected.where == walk::Landing::kNowhere ? nullptr : &value), expected.code);
    switch (expected.where) {
      case walk::Landing::kNowhere:
        break;
      case walk::Landing::kSlave:
        ASSERT_EQ(slot->get(), value);
        break;
      case walk::Landing::kPlate:
        ASSERT_EQ(slot->get(), value);
        ASSERT_EQ(st->OutputsDirty.get(), before != value ? 1 : 0);
        break;
      case walk::Landing::kParamA:
        ASSERT_EQ(st->CommandParamA.get(), static_cast<uint8_t>(value));
        break;
      case walk::Landing::kParamB:
        ASSERT_EQ(st->CommandParamB.get(), static_cast<uint8_t>(value));
        break;
      case walk::Landing::kTrigger:
        ASSERT_EQ(st->CommandTrigger.get(), static_cast<uint8_t>(value));
        ASSERT_EQ(st->CommandPending.get(), pending | (trigger == 0 && value == 1 ? 1 : 0));
        ASSERT_EQ(st->OutputsDirty.get(), 0);
        break;
    }
  }

  void CompareQueries() {
    std::vector<uint16_t> numbers;
    for (int s = 0; s <= 260; ++s) numbers.push_back(static_cast<uint16_t>(s));
    for (int s : {300, 0x7FFF, 0xFFFF}) numbers.push_back(static_cast<uint16_t>(s));
    for (uint16_t s : numbers) {
      uint8_t expected[32], got[32];
      std::memset(got, 0xA5, sizeof got);
      const uint16_t expected_code = walk::StationCheck(s, expected);
      ASSERT_EQ(IOStationCheck(s, got), expected_code) << s;
      ASSERT_EQ(std::vector<uint8_t>(got, got + 32), std::vector<uint8_t>(expected, expected + 32)) << s;
    }
    for (uint16_t s : numbers) {
      for (int p = 0; p <= 300; p = p < 40 ? p + 1 : p + 13) {
        const auto plate_index = static_cast<uint16_t>(p);
        const walk::Report expected = walk::PlateRequest(s, plate_index);
        uint8_t record[552];
        std::memset(record, 0xA5, sizeof record);
        const uint16_t length = SinglePlateRequest(s, plate_index, record);
        SCOPED_TRACE(testing::Message() << "station " << s << " plate " << p);
        if (expected.slave == nullptr && expected.header == nullptr && expected.plate == nullptr) {
          ASSERT_EQ(length, expected.code);
          continue;
        }
        ASSERT_GE(length, 8);
        if (expected.header != nullptr) {
          ASSERT_EQ(length, 20);
          ASSERT_EQ(record[0], 0x40);
          ASSERT_EQ(record[8] | record[9] << 8, expected.header->StationId.get());
          ASSERT_EQ(record[10] | record[11] << 8, expected.header->RequestCount.get());
          ASSERT_EQ(record[18] | record[19] << 8, expected.header->CycleTime.get());
        } else if (expected.slave != nullptr) {
          ASSERT_EQ(record[0], static_cast<uint8_t>(expected.slave->Type));
          ASSERT_EQ(record[2], walk::Points(expected.slave->AiNum));
          ASSERT_EQ(record[3], walk::Points(expected.slave->DiNum));
          ASSERT_EQ(record[4], walk::Points(expected.slave->AoNum));
          ASSERT_EQ(record[5], walk::Points(expected.slave->DoNum));
          if (expected.slave->AiNum > 0) {
            ASSERT_EQ(record[8] | record[9] << 8, expected.slave->Ai[0].get());
          }
        } else {
          const StationPlate& plate = *expected.plate;
          ASSERT_EQ(record[0], plate.Type.get());
          ASSERT_EQ(record[1], plate.Status.get());
          ASSERT_EQ(record[2], walk::Points(plate.AiCount.get()));
          ASSERT_EQ(record[3], walk::Points(plate.DiCount.get()));
          ASSERT_EQ(record[4], walk::Points(plate.AoCount.get()));
          ASSERT_EQ(record[5], walk::Points(plate.DoCount.get()));
          if (plate.AiCount.get() > 0) {
            ASSERT_EQ(record[8] | record[9] << 8, plate.Ai[0].get());
          }
        }
      }
    }
  }

  std::mt19937 rng_;
};

TEST_F(LookupIndexTest, IndexAnswersAsTheWalk) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    RandomTables(seed);
    BuildIndex();
    // Empty tables have no index to build.
    ASSERT_EQ(StationIndexCurrent(Db()), Db().PlateSlaveCount.get() != 0 || Db().CcStationCount.get() != 0);
    CompareEveryAddress();
    CompareQueries();
    if (HasFailure()) return;
  }
}

// Tables filled without the index, or changed since it was built (counts
// that differ from the built ones), are scanned, with the same answers.
TEST_F(LookupIndexTest, TablesTheIndexWasNotBuiltForAnswerAsTheWalk) {
  for (uint32_t seed = 101; seed <= 108; ++seed) {
    SCOPED_TRACE(seed);
    RandomTables(seed);
    if (seed % 2 == 0) {
      BuildIndex();
      Db().CcStationCount.set(Db().CcStationCount.get() / 2);
      Db().PlateSlaveCount.set(Db().PlateSlaveCount.get() + 1);
      for (CcStation& st : Db().CcStations) st.PlateCount.set(static_cast<uint16_t>(st.PlateCount.get() / 2));
      ASSERT_FALSE(StationIndexCurrent(Db()));
    }
    CompareEveryAddress();
    CompareQueries();
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace pb
