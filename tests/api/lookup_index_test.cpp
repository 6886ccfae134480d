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
#include "iodb/point_answers.h"
#include "iodb/station_index.h"
#include "tests/api/support/lookup_walk.h"

namespace pb {
namespace {


// The steps of station/configuration_change.h that tell the point answers,
// around a change made by hand.
struct AroundChange {
  explicit AroundChange(CcStation& station) : station(station) { BeginStationChange(station); }
  ~AroundChange() { EndStationChange(station); }
  CcStation& station;
};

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

  // What the station threads and the card and plate threads change at run
  // time, each station change made as its thread makes it: Offline, the
  // identity, the first input block, a new plate list (statuses, counts,
  // numbers, its length). The bus state and the plate slaves' status change
  // under their own writers, and input values change at any time.
  void ChangeAtRunTime() {
    for (CcStation& st : Db().CcStations) {
      for (StationPlate& plate : st.Plates)
        if (Chance(5)) plate.Ai[Uniform(0, points_per_kind_max - 1)].set(static_cast<uint16_t>(Uniform(0, 0xFFFF)));
      if (!Chance(40)) continue;
      AroundChange change(st);
      switch (Uniform(0, 4)) {
        case 0:
          st.Offline.set(st.Offline.get() ^ 1);
          break;
        case 1:
          st.StationId.set(static_cast<uint16_t>(st.StationId.get() == 0 ? Uniform(1, 0xFFFF) : 0));
          break;
        case 2:
          st.InputsRead.set(st.InputsRead.get() ^ 1);
          break;
        default:
          BeginPlateChange(st);
          for (StationPlate& plate : st.Plates) {
            if (!Chance(30)) continue;
            plate.PlateNo.set(static_cast<uint16_t>(Uniform(0, 40)));
            plate.Status.set(Pick<uint8_t>({0, 0, 0xE0, 0x01}));
            plate.AiCount.set(static_cast<uint8_t>(Uniform(0, 255)));
            plate.DoCount.set(static_cast<uint8_t>(Uniform(0, 255)));
          }
          st.PlateCount.set(static_cast<uint16_t>(Chance(10) ? Uniform(33, 300) : Uniform(0, 32)));
          IndexStationPlates(st);
          EndPlateChange(st);
          break;
      }
    }
    if (Chance(30)) Db().BusOffline.set(Db().BusOffline.get() ^ 1);
    for (PlateSlave& x : Db().PlateSlaves)
      if (Chance(10)) x.Status.set(static_cast<uint16_t>(Chance(50) ? 0 : Uniform(1, 0xFFFF)));
  }

  // Places whose word answers without the walk for some point.
  static int AnsweredPlaces() {
    int places = 0;
    for (const auto& words : Db().Answers.Word)
      for (const AnswerWord& word : words) places += Answer{word.get()}.form() != answer_none ? 1 : 0;
    return places;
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

// The answers the load publishes, and those the station threads keep
// through their changes, against the walk over the same tables.
TEST_F(LookupIndexTest, PublishedAnswersFollowRunTimeChangesAsTheWalk) {
  int answered = 0;
  for (uint32_t seed = 201; seed <= 216; ++seed) {
    SCOPED_TRACE(seed);
    RandomTables(seed);
    BuildIndex();
    PublishPointAnswers(Db());
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(round);
      answered += AnsweredPlaces();
      CompareEveryAddress();
      if (HasFailure()) return;
      ChangeAtRunTime();
    }
  }
  // The comparison above held the answers, not only the walk, against the walk.
  EXPECT_GT(answered, 0);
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
