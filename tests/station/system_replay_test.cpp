// The whole driver replays bit for bit in virtual time: two runs of the same
// plant with the same host calls make the same port accesses at the same
// ticks. Each run is a child process, since the driver's threads never end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/ProfibusDrv.h"
#include "tests/station/support/station_plant.h"
#include "tests/support/child_process.h"

namespace pb {
namespace {

using test::Point;

struct Trace {
  uint64_t accesses = 0;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over tick, port, value, direction
  uint64_t requests = 0;
  bool operator==(const Trace&) const = default;
};

void Mix(Trace& t, uint64_t word) {
  for (int i = 0; i < 8; ++i) {
    t.hash ^= (word >> (8 * i)) & 0xFF;
    t.hash *= 1099511628211ull;
  }
}

// Two stations, a plate slave, outputs changed by the host, a station that
// falls silent for a while: every path of the card, plate and station threads.
Trace RunPlant() {
  PlatformUseVirtualTime(test::plant_start_tick);
  const std::vector<sim::CcPlate> plates = {
      {.plate_no = 1, .type = 0x11, .ai_count = 4, .di_words = 1, .ao_count = 2, .do_words = 1},
      {.plate_no = 17, .type = 0x12, .ai_count = 1, .di_words = 2, .ao_count = 1, .do_words = 1},
  };
  auto* plant = new test::StationPlant(  // outlives the driver's threads
      {{1, 1, 0x1201, plates}, {2, 3, 0x0302, plates}},
      {{4, 0, {.ai_num = 2, .di_num = 16, .ao_num = 2, .do_num = 8, .read_area = 6, .write_area = 5}}});
  if (plant->Init() != 0) return Trace{};
  const uint32_t start = PlatformTickCount();
  plant->Station(1).SetSilent(start + 6000, start + 30000);
  for (int step = 0; step < 40; ++step) {
    PlatformAdvance(500);
    const uint16_t analog = static_cast<uint16_t>(100 * step);
    const int32_t digital = step % 2;
    SetAoAD(Point(1, 1, 0), &analog);
    SetDoAD(Point(3, 1, 3), &digital);
    SetAoAD(Point(4, 0, 1), &analog);
    plant->Station(0).SetAnalogInput(0, 2, analog);
    plant->Slave(0).SetDigitalInput(step % 16, digital != 0);
  }
  Trace trace;
  for (const sim::PortAccess& a : plant->Card().Accesses()) {
    ++trace.accesses;
    Mix(trace, uint64_t{a.tick} << 32 | uint64_t{a.port} << 16 | uint64_t{a.value} << 8 | (a.write ? 1 : 0));
  }
  trace.requests = plant->Frames(0).size() + plant->Frames(1).size();
  return trace;
}

Trace RunInChild() {
  const std::string bytes = test::RunInChildProcess([] {
    const Trace trace = RunPlant();
    return std::string(reinterpret_cast<const char*>(&trace), sizeof trace);
  });
  Trace trace;
  if (bytes.size() == sizeof trace) std::memcpy(&trace, bytes.data(), sizeof trace);
  return trace;
}

TEST(SystemReplay, TwoRunsOfAPlantMakeTheSamePortAccessesBitForBit) {
  const Trace first = RunInChild();
  const Trace second = RunInChild();
  EXPECT_GT(first.accesses, 10000u);
  EXPECT_GT(first.requests, 100u);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace pb
