// A station's plates change places while the host writes their outputs and
// reads their inputs, on real threads: every output the host stored with
// result 0 stays with its plate, no plate ever receives a value meant for
// another, and no read answers with another plate's value. Runs under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "station/register_map.h"
#include "tests/station/support/fake_link.h"

namespace pb {
namespace {

using test::PlateDescriptor;

constexpr uint16_t identity = 0x4A21;
constexpr int points = 4;

uint16_t Address(int plate, int point) { return static_cast<uint16_t>(1 << 12 | plate << 8 | point); }

int PositionOf(const CcStation& station, uint16_t plate_no) {
  for (int j = 0; j < station.PlateCount.get(); ++j)
    if (station.Plates[j].PlateNo.get() == plate_no) return j;
  return -1;
}

TEST(PlateMovesRealTimeTest, OutputsStayWithTheirPlateWhileTheHostWrites) {
  ResetIodbForTest();
  static HostStatusBlock host{};
  Db().HostStatus.set(&host);
  CcStation& station = Db().CcStations[0];
  test::SetUpStation(station, 5, 0, 0);
  station.StartPort = 1;
  station.Offline.set(0);
  Db().CcStationCount.set(1);

  // Plate 5 is the host's; plate 6 is never written and must stay at 0.
  const PlateDescriptor five{.plate_no = 5, .ai_count = points, .ao_count = points};
  const PlateDescriptor six{.plate_no = 6, .ai_count = points, .ao_count = points};
  const std::vector<uint16_t> orders[2] = {test::ConfigBlock(identity, test::PackedPlates({five, six})),
                                           test::ConfigBlock(identity, test::PackedPlates({six, five}))};
  test::LoadReceiveBuffer(station, orders[0]);
  station.PlateCount.set(2);
  ParseStationConfig(station);
  ASSERT_EQ(station.StationId.get(), identity);
  station.InputsRead.set_release(1);
  // Inputs as an input block would have left them; they travel with their plate.
  for (int k = 0; k < points; ++k) {
    station.Plates[0].Ai[k].set(0x5555);
    station.Plates[1].Ai[k].set(0x6666);
  }

  // The station thread's part: take the configuration again and again, the
  // two plates swapping places each time. The station stays configured, so
  // the host's stores meet the moves head on.
  std::atomic<bool> stop{false};
  std::atomic<int> misplaced{0}, moves{0};
  std::thread mover([&] {
    for (int i = 1; !stop.load(); ++i) {
      test::LoadReceiveBuffer(station, orders[i % 2]);
      ParseStationConfig(station);
      station.InputsRead.set_release(1);  // as the next input block would
      const int at = PositionOf(station, 6);
      for (int k = 0; k < points; ++k)
        if (at < 0 || station.Plates[at].Ao[k].get() != 0) misplaced.fetch_add(1);
      moves.fetch_add(1);
    }
  });

  std::atomic<int> crossed{0};
  std::thread reader([&] {
    while (!stop.load()) {
      for (int plate : {5, 6}) {
        uint16_t value = 0;
        const uint16_t result = GetAiAD(Address(plate, moves.load() % points), &value);
        if (result == 0 ? value != (plate == 5 ? 0x5555 : 0x6666) : result != 0xFF) crossed.fetch_add(1);
      }
    }
  });

  // Until the plates have moved a thousand times; values never 0.
  uint16_t stored[points] = {};
  for (uint32_t n = 0; moves.load() < 1000; ++n) {
    const int k = static_cast<int>(n % points);
    const auto value = static_cast<uint16_t>(1 + n % 0xFFFE);
    const uint16_t result = SetAoAD(Address(5, k), &value);
    ASSERT_TRUE(result == 0 || result == 0xFF) << result;  // 0xFF: refused while the plates move
    if (result == 0) stored[k] = value;
  }
  stop.store(true);
  mover.join();
  reader.join();

  EXPECT_EQ(misplaced.load(), 0);
  EXPECT_EQ(crossed.load(), 0);
  const int at = PositionOf(station, 5);
  ASSERT_GE(at, 0);
  for (int k = 0; k < points; ++k) EXPECT_EQ(station.Plates[at].Ao[k].get(), stored[k]) << k;
}

}  // namespace
}  // namespace pb
