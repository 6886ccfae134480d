// The card thread runs the station's bus cycles while a test thread sets
// inputs and reads outputs; under ThreadSanitizer this proves the lock.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "sim/cc_station.h"
#include "sim/crc16_model.h"

namespace pb::sim {
namespace {

constexpr uint8_t cc_no = 3;

uint32_t ZeroTick() { return 0; }

std::vector<uint8_t> Sealed(std::vector<uint8_t> frame) {
  const uint16_t crc = Crc16Modbus(frame);
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

TEST(CcStationRealtimeTest, BusCyclesAndTestThreadShareTheStation) {
  CcStationModel station(ZeroTick, cc_no, 0x0042, LayOutPlates({{.ai_count = 1, .ao_count = 1}}));
  std::atomic<bool> stop = false;
  std::thread card([&] {
    std::array<uint8_t, station_window_bytes> inputs{};
    uint8_t seq = 0;
    for (uint32_t tick = 0; !stop.load(); ++tick) {
      ++seq;
      // Alternately the input block (4 registers from 0) and the output block
      // (4 registers from 640: marker, 0, AO, marker).
      const std::vector<uint8_t> frame =
          seq & 1 ? Sealed({seq, cc_no, function_read_block, 0x00, 0x00, 0x00, 0x04})
                  : Sealed({seq, cc_no, function_write_block, 0x02, 0x80, 0x00, 0x04, 0x00, 0x08, 0xE0, 0x42,
                            0x00, 0x00, 0x00, seq, 0xE0, 0x42});
      std::array<uint8_t, station_window_bytes> outputs{};
      std::copy(frame.begin(), frame.end(), outputs.begin());
      station.ReceiveOutputs(outputs, tick);
      station.ProduceInputs(inputs, tick);
    }
  });
  // Until both threads have done their share, however the scheduler runs them.
  for (int i = 0; i < 2000 || station.OutputBlockWrites() < 10; ++i) {
    station.SetAnalogInput(0, 0, static_cast<uint16_t>(i));
    (void)station.AnalogOutput(0, 0);
    (void)station.OutputChangedTick(0);
    if (i == 1000) station.SetReplyLatency(2);
  }
  stop = true;
  card.join();
  EXPECT_GT(station.RequestCount(function_read_block), 0u);
  EXPECT_GT(station.OutputBlockWrites(), 0u);
  EXPECT_EQ(station.OutputMarkerErrors(), 0u);
}

}  // namespace
}  // namespace pb::sim
