// The point answers a station thread keeps, against the walk of the lookup
// rules, in virtual time: while the station is reached and configured, its
// inputs come in, it is lost, configured again with another plate list (a
// faulted plate, plates moved, one under the second station number), and
// unconfigured by an invalid input block. After every millisecond in which
// the station's state changed, and every 100 ms besides, every point call
// over its station numbers answers as the walk does.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "iodb/point_answers.h"
#include "iodb/station_index.h"
#include "platform/platform.h"
#include "station/station_thread.h"
#include "tests/api/support/lookup_walk.h"
#include "tests/station/support/fake_link.h"

namespace pb {
namespace {

using test::ConfigBlock;
using test::PackedPlates;
using test::PlateDescriptor;

constexpr uint16_t identity = 0x4A21;

// Kept for the whole process: the library threads use it to the end.
HostStatusBlock* host = new HostStatusBlock{};

class StationAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseVirtualTime(1000);
    test::LoadOneStation(station, host);
    // As the load leaves them before the station thread starts.
    BuildStationIndex(Db());
    PublishPointAnswers(Db());
    peer = new test::FakeStation(5);  // the card thread keeps using both
    card = new test::FakeCard(station, *peer);
    card->Start();
  }

  // The configuration block and an input block for these plates, inputs
  // counting up from a base so that each plate's values are its own.
  void Serve(const std::vector<PlateDescriptor>& plates, uint16_t base) {
    const std::vector<PlateDescriptor> packed = PackedPlates(plates);
    test::StoreRegisters(*peer, config_block_register, ConfigBlock(identity, packed));
    int registers = 0;
    for (const PlateDescriptor& p : packed) registers += p.ai_count + p.di_words;
    std::vector<uint16_t> block{identity, 0};
    for (int k = 0; k < registers; ++k) block.push_back(static_cast<uint16_t>(base + k));
    block.push_back(identity);
    test::StoreRegisters(*peer, input_base_register, block);
  }

  // What decides the station's points, to see when it changed.
  std::vector<int> State() const {
    std::vector<int> state{station.Offline.get(), station.StationId.get(), station.InputsRead.get(),
                           station.PlateCount.get()};
    for (int j = 0; j < station.PlateCount.get() && j < station_plates_max; ++j)
      state.push_back(station.Plates[j].PlateNo.get());
    return state;
  }

  // Every point call over station numbers 0 to 3 against the walk. Stores
  // write the value already there, so the station sees no change; the
  // command points are left out (they take the walk in any case).
  void CompareCalls() {
    for (int number = 0; number < 4; ++number) {
      for (int plate = 0; plate < plates_per_station_number; ++plate) {
        for (int point : {0, 1, 2, 3, 7, 8, 15, 16, 17, 128, 255}) {
          const auto address = static_cast<uint16_t>(number << 12 | plate << 8 | point);
          SCOPED_TRACE(testing::Message() << "tick " << PlatformTickCount() << " address 0x" << std::hex << address);
          for (walk::Kind kind : {walk::kAi, walk::kDi}) {
            const walk::Read expected = walk::Get(address, kind);
            uint16_t analog = 0x5A5A;
            int32_t digital = 0x5A5A;
            const uint16_t result = kind == walk::kAi ? GetAiAD(address, &analog) : GetDiAD(address, &digital);
            ASSERT_EQ(result, expected.code);
            if (result == 0) {
              ASSERT_EQ(kind == walk::kAi ? analog : digital, expected.value);
            }
          }
          for (walk::Kind kind : {walk::kAo, walk::kDo}) {
            const walk::Landing expected = walk::Set(address, kind);
            if (expected.where != walk::Landing::kNowhere && expected.where != walk::Landing::kPlate) continue;
            const int32_t dirty = station.OutputsDirty.get();
            uint16_t result;
            if (kind == walk::kAo) {
              const uint16_t same = expected.slot != nullptr ? static_cast<Relaxed<uint16_t>*>(expected.slot)->get() : 0;
              result = SetAoAD(address, expected.slot != nullptr ? &same : nullptr);
            } else {
              const int32_t same = expected.slot != nullptr ? static_cast<Relaxed<int32_t>*>(expected.slot)->get() : 0;
              result = SetDoAD(address, expected.slot != nullptr ? &same : nullptr);
            }
            ASSERT_EQ(result, expected.code);
            ASSERT_EQ(station.OutputsDirty.get(), dirty);
          }
        }
      }
    }
  }

  // Advances 1 ms at a time for ms, comparing as the header says.
  void RunComparing(uint32_t ms, const std::function<bool()>& until = nullptr) {
    std::vector<int> seen = State();
    for (uint32_t i = 0; i < ms; ++i) {
      PlatformAdvance(1);
      const std::vector<int> now = State();
      if (now != seen || i % 100 == 0) {
        CompareCalls();
        if (HasFatalFailure()) return;
        seen = now;
      }
      if (until && until()) return;
    }
  }

  CcStation& station = Db().CcStations[0];
  test::FakeStation* peer = nullptr;
  test::FakeCard* card = nullptr;
};

TEST_F(StationAnswersTest, AnswersFollowTheStationThroughItsStates) {
  const PlateDescriptor analog{.plate_no = 3, .di_words = 1, .ai_count = 8, .do_words = 1, .ao_count = 8};
  const PlateDescriptor second{.plate_no = 17, .ai_count = 4, .ao_count = 2};  // plate 1 under number 2
  const PlateDescriptor faulted{.plate_no = 5, .status = 0xE0, .ai_count = 2, .ao_count = 2};
  const PlateDescriptor passed_over{.plate_no = 6, .status = 0x01, .ai_count = 2};

  Serve({analog, second}, 0x1000);
  platform::StartThread(&StationThread, &station);
  RunComparing(3000);
  ASSERT_NE(station.StationId.get(), 0);
  ASSERT_EQ(station.InputsRead.get(), 1);
  // The answers, not only the walk, met the comparison.
  ASSERT_TRUE(Answer{PointAnswerWord(Db(), answer_ai, 0x1300).get()}.plain());

  // Lost: nine failed reads, then Offline.
  peer->silent = true;
  RunComparing(40000, [this] { return station.Offline.get() == 1; });
  ASSERT_EQ(station.Offline.get(), 1);
  ASSERT_FALSE(HasFatalFailure());

  // Back with another list: the plates in another order, a faulted plate,
  // and one passed over by its status.
  host->fault_flags = 0;
  Serve({passed_over, second, faulted, analog}, 0x2000);
  peer->silent = false;
  RunComparing(20000, [this] { return station.InputsRead.get() == 1; });
  ASSERT_EQ(station.InputsRead.get(), 1);
  RunComparing(500);
  ASSERT_FALSE(HasFatalFailure());

  // An invalid input block unconfigures it; it is configured again at once.
  peer->registers[input_base_register + 2 + 8 + 1 + 4 + 2 + 2] = static_cast<uint16_t>(identity + 1);
  RunComparing(3000);
}

}  // namespace
}  // namespace pb
