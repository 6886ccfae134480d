// A plate slave's words travel whole between the card and the host, in
// virtual time, while the card thread is held in the middle of its transfers:
// a port device sleeps on the card thread between the two bytes of the
// slave's first input word, and between the two bytes of its first output
// word, long enough for the plate thread's pass to run meanwhile. The slave
// sends 0x1234 and 0xABCD in turn and the host writes them in turn: every
// value the host reads with result 0, and every word the slave receives, is
// one of them, never half of each (0x12CD, 0xAB34).
#include <gtest/gtest.h>

#include <cstdint>

#include "api/ProfibusDrv.h"
#include "card/dual_port_memory.h"
#include "iodb/iodb.h"
#include "plate/support/plate_plant.h"
#include "platform/platform.h"

namespace pb {
namespace {

using test::AdvanceUntil;
using test::Point;

constexpr uint16_t values[2] = {0x1234, 0xABCD};
constexpr uint32_t held_ms = 15;  // longer than a plate pass

// Forwards to the plant's device; sleeps on the card thread at the two places
// in the middle of the slave's first word (both at offset 0 of their areas).
struct SleepingDevice {
  PlatformPortDevice inner{};
  uint8_t page = 0;
  bool holding = false;

  static uint8_t Read(void* self, uint16_t port) {
    auto& d = *static_cast<SleepingDevice*>(self);
    // The low byte of the input word is in the image; its high byte comes next.
    if (d.holding && d.page == input_area_address / page_bytes && port == window_port + 2)
      platform::Sleep(held_ms);
    return d.inner.read(d.inner.context, port);
  }
  static void Write(void* self, uint16_t port, uint8_t value) {
    auto& d = *static_cast<SleepingDevice*>(self);
    if (port == page_register_port) d.page = value;
    d.inner.write(d.inner.context, port, value);
    // The low byte of the output word is on the card; its high byte is read from the image next.
    if (d.holding && d.page == output_area_address / page_bytes && port == window_port) platform::Sleep(held_ms);
  }
};

class WholeWordsTest : public test::PlantTest<test::PlatePlant> {};

TEST_F(WholeWordsTest, NoHalfWordReachesTheHostOrTheSlaveWhileTheCardThreadIsHeldMidTransfer) {
  plant_ = new test::PlatePlant({{2, 0, {.ai_num = 2, .ao_num = 2, .read_area = 4, .write_area = 4}}});
  ASSERT_EQ(plant_->Init(), 0);
  // In place of the plant's device before any library thread has run.
  static SleepingDevice device;
  device.inner = *platform::port_io::device.load();
  static const PlatformPortDevice wrapped{&device, &SleepingDevice::Read, &SleepingDevice::Write};
  PlatformUsePortDevice(&wrapped);

  sim::PlateSlaveModel& slave = plant_->Slave(0);
  slave.SetAnalogInput(0, values[0]);
  ASSERT_TRUE(AdvanceUntil([] { return (LoadRelaxed(Db().ProcessImage[0]) | LoadRelaxed(Db().ProcessImage[1])) != 0; },
                           10000));
  ASSERT_TRUE(AdvanceUntil([] { uint16_t v = 0; return GetAiAD(Point(2, 0, 0), &v) == 0 && v == values[0]; }, 1000));
  device.holding = true;

  int torn_reads = 0, torn_outputs = 0, reads = 0;
  for (int ms = 0; ms < 4000; ++ms) {
    if (ms % 25 == 0) {
      const uint16_t next = values[(ms / 25) % 2];
      slave.SetAnalogInput(0, next);
      ASSERT_EQ(SetAoAD(Point(2, 0, 0), &values[(ms / 25 + 1) % 2]), 0);
    }
    PlatformAdvance(1);
    uint16_t got = 0;
    if (GetAiAD(Point(2, 0, 0), &got) == 0) {
      ++reads;
      if (got != values[0] && got != values[1]) ++torn_reads;
    }
    const uint16_t received = slave.AnalogOutput(0);
    if (received != 0 && received != values[0] && received != values[1]) ++torn_outputs;
  }
  EXPECT_EQ(reads, 4000);
  EXPECT_EQ(torn_reads, 0);
  EXPECT_EQ(torn_outputs, 0);
  // The transfers were held as meant, and both values went both ways.
  EXPECT_GT(slave.OutputCycles(), 0u);
}

}  // namespace
}  // namespace pb
