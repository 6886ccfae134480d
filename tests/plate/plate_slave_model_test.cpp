// The simulated plate slave: its input bytes from the values a test sets,
// its outputs from the bytes the master sends.
#include <gtest/gtest.h>

#include <vector>

#include "sim/plate_slave.h"

namespace pb::sim {
namespace {

TEST(PlateSlaveModelTest, InputBytesCarryAnalogWordsThenDigitalBits) {
  PlateSlaveModel slave({.ai_num = 3, .di_num = 20, .read_area = 12});
  slave.SetAnalogInput(0, 0x1234);
  slave.SetAnalogInput(2, 0xBEEF);
  slave.SetDigitalInput(0, true);
  slave.SetDigitalInput(9, true);
  slave.SetDigitalInput(19, true);
  slave.SetDigitalInput(20, true);  // no such input
  std::vector<uint8_t> bytes(14, 0xEE);
  slave.ProduceInputs(bytes, 0);
  // Bytes past Read_Area are not the plate's: it leaves them 0.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x34, 0x12, 0, 0, 0xEF, 0xBE, 0x01, 0x02, 0x08, 0, 0, 0, 0, 0}));
  EXPECT_EQ(slave.InputCycles(), 1u);
}

TEST(PlateSlaveModelTest, InputsPastTheMastersBytesAreCut) {
  PlateSlaveModel slave({.ai_num = 2, .di_num = 16});
  slave.SetAnalogInput(1, 0xFFFF);
  slave.SetDigitalInput(15, true);
  std::vector<uint8_t> bytes(3);
  slave.ProduceInputs(bytes, 0);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0xFF}));
}

TEST(PlateSlaveModelTest, DecodesOutputsAndTheTickOfEachChange) {
  PlateSlaveModel slave({.ao_num = 2, .do_num = 17, .write_area = 8});
  EXPECT_EQ(slave.AnalogOutputChangedTick(0), std::nullopt);

  std::vector<uint8_t> bytes = {0x34, 0x12, 0, 0, 0x01, 0x80, 0x01, 0};
  slave.ReceiveOutputs(bytes, 100);
  EXPECT_EQ(slave.AnalogOutput(0), 0x1234);
  EXPECT_EQ(slave.AnalogOutput(1), 0);
  EXPECT_TRUE(slave.DigitalOutput(0));
  EXPECT_TRUE(slave.DigitalOutput(15));
  EXPECT_TRUE(slave.DigitalOutput(16));
  EXPECT_FALSE(slave.DigitalOutput(1));
  EXPECT_EQ(slave.AnalogOutputChangedTick(0), 100u);
  EXPECT_EQ(slave.AnalogOutputChangedTick(1), std::nullopt);  // still its power-on 0
  EXPECT_EQ(slave.DigitalOutputChangedTick(16), 100u);

  bytes[4] = 0;   // digital output 0 off
  bytes[2] = 7;   // analog output 1 on
  slave.ReceiveOutputs(bytes, 110);
  EXPECT_EQ(slave.AnalogOutputChangedTick(0), 100u);  // unchanged value keeps its tick
  EXPECT_EQ(slave.AnalogOutputChangedTick(1), 110u);
  EXPECT_EQ(slave.DigitalOutputChangedTick(0), 110u);
  EXPECT_FALSE(slave.DigitalOutput(0));
  EXPECT_EQ(slave.OutputCycles(), 2u);
  EXPECT_EQ(slave.LastOutputBytes(), bytes);
}

// Every change a bus cycle brings, in order, once recording is on; a word
// whose bytes change in two cycles shows both steps.
TEST(PlateSlaveModelTest, RecordsEveryOutputChangeUntilTaken) {
  PlateSlaveModel slave({.ao_num = 1, .do_num = 8, .write_area = 3});
  slave.ReceiveOutputs(std::vector<uint8_t>{0x34, 0x12, 0x00}, 1);  // before recording: not kept
  slave.RecordOutputChanges(true);
  slave.ReceiveOutputs(std::vector<uint8_t>{0xCD, 0x12, 0x00}, 2);  // the low byte first
  slave.ReceiveOutputs(std::vector<uint8_t>{0xCD, 0x12, 0x00}, 3);  // no change
  slave.ReceiveOutputs(std::vector<uint8_t>{0xCD, 0xAB, 0x05}, 4);
  std::vector<PlateOutputChange> changes;
  EXPECT_EQ(slave.TakeOutputChanges(changes), 0u);
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].tick, 2u);
  EXPECT_FALSE(changes[0].digital);
  EXPECT_EQ(changes[0].value, 0x12CD);
  EXPECT_EQ(changes[1].value, 0xABCD);
  EXPECT_EQ(changes[2].tick, 4u);
  EXPECT_TRUE(changes[2].digital);
  EXPECT_EQ(changes[2].index, 0);
  EXPECT_EQ(changes[2].value, 1);
  EXPECT_EQ(changes[3].index, 2);
  EXPECT_EQ(slave.TakeOutputChanges(changes), 0u);
  EXPECT_TRUE(changes.empty());
}

TEST(PlateSlaveModelTest, TakesOnlyItsWriteAreaBytes) {
  PlateSlaveModel slave({.ao_num = 2, .write_area = 3});
  slave.ReceiveOutputs(std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}, 5);
  EXPECT_EQ(slave.AnalogOutput(0), 0x2211);
  EXPECT_EQ(slave.AnalogOutput(1), 0);  // its high byte was never sent
  EXPECT_EQ(slave.LastOutputBytes(), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
}

// The slave keeps its input bytes made and its outputs decoded between
// cycles: a change shows in the next cycle, the same bytes change nothing.
TEST(PlateSlaveModelTest, ChangesShowInTheNextCycleAndRepeatsChangeNothing) {
  for (const bool one_thread : {false, true}) {
    SCOPED_TRACE(one_thread);
    PlateSlaveModel slave({.ai_num = 2, .di_num = 8, .ao_num = 1, .do_num = 8, .read_area = 5}, one_thread);
    std::vector<uint8_t> bytes(6, 0xEE);
    slave.ProduceInputs(bytes, 0);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0}));
    slave.SetAnalogInput(1, 0xABCD);
    slave.ProduceInputs(bytes, 2);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0xCD, 0xAB, 0, 0}));
    slave.SetDigitalInput(3, true);
    slave.SetAnalogInput(1, 0xABCD);  // as it was
    bytes.assign(6, 0xEE);
    slave.ProduceInputs(bytes, 4);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0xCD, 0xAB, 0x08, 0}));
    EXPECT_EQ(slave.LastInputBytes(), (std::vector<uint8_t>{0, 0, 0xCD, 0xAB, 0x08}));
    EXPECT_EQ(slave.InputCycles(), 3u);

    const std::vector<uint8_t> outputs = {0x02, 0x01, 0x81};
    slave.ReceiveOutputs(outputs, 10);
    slave.ReceiveOutputs(outputs, 12);
    EXPECT_EQ(slave.AnalogOutput(0), 0x0102);
    EXPECT_EQ(slave.AnalogOutputChangedTick(0), 10u);
    EXPECT_EQ(slave.DigitalOutputChangedTick(7), 10u);
    slave.ReceiveOutputs(std::vector<uint8_t>{0x02, 0x01, 0x01}, 14);
    EXPECT_FALSE(slave.DigitalOutput(7));
    EXPECT_EQ(slave.DigitalOutputChangedTick(7), 14u);
    EXPECT_EQ(slave.DigitalOutputChangedTick(0), 10u);
    EXPECT_EQ(slave.OutputCycles(), 3u);
  }
}

}  // namespace
}  // namespace pb::sim
