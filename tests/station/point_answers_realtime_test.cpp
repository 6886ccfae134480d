// The point answers a station's thread keeps, on real threads: the station
// is configured, loses its plates' order, is lost and configured again, over
// and over, while host threads read and write its points through the answers
// the load published. No read answers with another plate's value or with a
// result the station's states do not give, no store that returned 0 is lost
// or lands in another plate. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "iodb/point_answers.h"
#include "iodb/station_index.h"
#include "station/configuration_change.h"
#include "station/register_map.h"
#include "tests/station/support/fake_link.h"

namespace pb {
namespace {

using test::PlateDescriptor;

constexpr uint16_t identity = 0x4A21;
constexpr int points = 4;
constexpr uint16_t five_input = 0x5555, six_input = 0x6666;

uint16_t Address(int plate, int point) { return static_cast<uint16_t>(1 << 12 | plate << 8 | point); }

int PositionOf(const CcStation& station, uint16_t plate_no) {
  for (int j = 0; j < station.PlateCount.get(); ++j)
    if (station.Plates[j].PlateNo.get() == plate_no) return j;
  return -1;
}

// What an input block leaves in the plates: each plate's own inputs.
void InputBlockIn(CcStation& station) {
  for (int j = 0; j < station.PlateCount.get(); ++j) {
    const uint16_t value = station.Plates[j].PlateNo.get() == 5 ? five_input : six_input;
    for (int k = 0; k < points; ++k) station.Plates[j].Ai[k].set(value);
  }
  StationConfiguration in = ConfigurationOf(station);
  in.inputs_read = 1;
  ChangeConfiguration(station, in);
}

TEST(PointAnswersRealTimeTest, ReadsAndStoresFollowTheStationThroughItsStates) {
  ResetIodbForTest();
  static HostStatusBlock host{};
  Db().HostStatus.set(&host);
  CcStation& station = Db().CcStations[0];
  test::SetUpStation(station, 5, 0, 0);
  station.StartPort = 1;
  Db().CcStationCount.set(1);
  BuildStationIndex(Db());
  PublishPointAnswers(Db());

  const PlateDescriptor five{.plate_no = 5, .ai_count = points, .ao_count = points};
  const PlateDescriptor six{.plate_no = 6, .ai_count = points, .ao_count = points};
  const std::vector<uint16_t> orders[2] = {test::ConfigBlock(identity, test::PackedPlates({five, six})),
                                           test::ConfigBlock(identity, test::PackedPlates({six, five}))};
  // The station thread's part, as its steps make each change: reached, its
  // configuration taken (the plates swap places each time), its first input
  // block in, and every eighth round lost.
  const auto take_configuration = [&](int order) {
    test::LoadReceiveBuffer(station, orders[order]);
    ParseStationConfig(station);
    if (station.StationId.get() == 0) ParseStationConfig(station);  // the whole block, once the count is known
  };
  StationConfiguration reached = ConfigurationOf(station);
  reached.offline = 0;
  ChangeConfiguration(station, reached);
  take_configuration(0);
  InputBlockIn(station);

  std::atomic<bool> stop{false};
  std::atomic<int> misplaced{0}, rounds{0};
  std::thread mover([&] {
    for (int i = 1; !stop.load(); ++i) {
      if (i % 8 == 0) {
        ChangeConfiguration(station, Lost(station));
        StationConfiguration back = ConfigurationOf(station);
        back.offline = 0;
        ChangeConfiguration(station, back);
      }
      take_configuration(i % 2);
      InputBlockIn(station);
      const int at = PositionOf(station, 6);
      for (int k = 0; k < points; ++k)
        if (at < 0 || station.Plates[at].Ao[k].get() != 0) misplaced.fetch_add(1);
      rounds.fetch_add(1);
      std::this_thread::yield();  // the host meets the answers between changes too
    }
  });

  // 0 with the plate's own value; 1 while Offline; 0xFF while not configured
  // or before the first input block. Plate 7 is never there.
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop.load()) {
      for (int plate : {5, 6, 7}) {
        uint16_t value = 0;
        const uint16_t result = GetAiAD(Address(plate, rounds.load() % points), &value);
        const bool right = result == 0 ? plate != 7 && value == (plate == 5 ? five_input : six_input)
                                       : result == 1 || result == 0xFF;
        if (!right) wrong.fetch_add(1);
      }
    }
  });

  uint16_t stored[points] = {};
  for (uint32_t n = 0; rounds.load() < 2000; ++n) {
    const int k = static_cast<int>(n % points);
    const auto value = static_cast<uint16_t>(1 + n % 0xFFFE);
    const uint16_t result = SetAoAD(Address(5, k), &value);
    ASSERT_TRUE(result == 0 || result == 1 || result == 0xFF) << result;
    if (result == 0) stored[k] = value;
  }
  stop.store(true);
  mover.join();
  reader.join();

  EXPECT_EQ(misplaced.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  const int at = PositionOf(station, 5);
  ASSERT_GE(at, 0);
  for (int k = 0; k < points; ++k) EXPECT_EQ(station.Plates[at].Ao[k].get(), stored[k]) << k;
  // The host's calls met the answers, not only the walk.
  EXPECT_NE(Answer{PointAnswerWord(Db(), answer_ai, Address(5, 0)).get()}.form(), answer_none);
}

}  // namespace
}  // namespace pb
