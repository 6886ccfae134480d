// A host thread writing station outputs while a stand-in for the station
// thread takes the dirty flag and packs: no value is lost, because the value
// is in place before the flag is raised.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "tests/api/support/tables.h"

namespace pb::test {
namespace {

class PointAccessRealtimeTest : public TablesTest {};

// Each value is written, then awaited at the station: a value stored after
// the station took the flag would leave it clear, and the value would never go.
TEST_F(PointAccessRealtimeTest, StationNeverMissesAnOutput) {
  CcStation& station = AddStation(4, 0x4444);
  StationPlate& plate = AddPlate(station, 0, 0x81, {0, 0, 4, 16});
  constexpr int writes = 20000;  // every value differs from the one before
  constexpr auto lost_after = std::chrono::seconds(2);
  std::atomic<bool> done{false};
  std::atomic<int32_t> analog_packed{0};
  std::atomic<int32_t> digital_packed{0};

  std::thread station_thread([&] {
    // As the station thread does: clear the flag, then pack.
    while (!done.load(std::memory_order_acquire)) {
      if (station.OutputsDirty.exchange(0, std::memory_order_acquire) != 0) {
        analog_packed.store(plate.Ao[2].get(), std::memory_order_release);
        digital_packed.store(plate.Do[1].get(), std::memory_order_release);
      }
    }
  });
  for (int i = 1; i <= writes; ++i) {
    const auto analog = static_cast<uint16_t>(i);
    const int32_t digital = -i;
    EXPECT_EQ(SetAoAD(Address(4, 0, 2), &analog), 0);
    EXPECT_EQ(SetDoAD(Address(4, 0, 1), &digital), 0);
    const auto deadline = std::chrono::steady_clock::now() + lost_after;
    while ((analog_packed.load(std::memory_order_acquire) != i || digital_packed.load(std::memory_order_acquire) != -i) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (analog_packed.load() != i || digital_packed.load() != -i) {
      ADD_FAILURE() << "value " << i << " never reached the station";
      break;
    }
  }
  done.store(true, std::memory_order_release);
  station_thread.join();
}

}  // namespace
}  // namespace pb::test
