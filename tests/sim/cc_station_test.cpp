// The simulated CC station driven directly, bus cycle by bus cycle, with
// hand-built request frames.
#include "sim/cc_station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/crc16_model.h"

namespace pb::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Window = std::array<uint8_t, station_window_bytes>;
using StationSetup = std::function<void(CcStationModel&)>;

constexpr uint8_t cc_no = 5;
constexpr uint16_t identity = 0x1234;

uint32_t test_tick = 0;
uint32_t TestTick() { return test_tick; }

Bytes Sealed(Bytes frame) {
  const uint16_t crc = Crc16Modbus(frame);
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

void Put(Bytes& frame, uint16_t word) {
  frame.push_back(static_cast<uint8_t>(word >> 8));
  frame.push_back(static_cast<uint8_t>(word & 0xFF));
}

Bytes ReadRequest(uint8_t seq, uint16_t first, uint16_t count, uint8_t address = cc_no) {
  Bytes frame{seq, address, function_read_block};
  Put(frame, first);
  Put(frame, count);
  return Sealed(frame);
}

Bytes WriteRequest(uint8_t seq, uint16_t first, const std::vector<uint16_t>& values) {
  Bytes frame{seq, cc_no, function_write_block};
  Put(frame, first);
  Put(frame, static_cast<uint16_t>(values.size()));
  Put(frame, static_cast<uint16_t>(2 * values.size()));
  for (const uint16_t value : values) Put(frame, value);
  return Sealed(frame);
}

// The command's CRC covers bytes 0 to 8; parameter A follows it at byte 9.
Bytes CommandRequest(uint8_t seq, uint8_t param_a, uint8_t param_b) {
  Bytes frame = Sealed({seq, cc_no, function_station_command, 0x7E, 0x00, 0x00, 0x01, 0x02, param_b});
  frame.insert(frame.begin() + 9, param_a);
  return frame;
}

Bytes ReadReply(uint8_t seq, const std::vector<uint16_t>& registers) {
  Bytes frame{seq, cc_no, function_read_block, 0x00, static_cast<uint8_t>(2 * registers.size())};
  for (const uint16_t value : registers) Put(frame, value);
  return Sealed(frame);
}

// One bus cycle: the card hands over the request (bytes past it hold leftovers
// of earlier requests) and takes the station's input bytes.
Window Cycle(CcStationModel& station, const Bytes& request, uint32_t tick, uint8_t leftover = 0xA5) {
  Window outputs;
  outputs.fill(leftover);
  std::ranges::copy(request, outputs.begin());
  station.ReceiveOutputs(outputs, tick);
  Window inputs{};
  station.ProduceInputs(inputs, tick);
  return inputs;
}

Bytes Head(const Window& window, size_t n) { return {window.begin(), window.begin() + n}; }

bool CrcValid(const Bytes& frame) {
  const uint16_t crc = Crc16Modbus(std::span(frame).first(frame.size() - 2));
  return frame[frame.size() - 2] == (crc & 0xFF) && frame.back() == (crc >> 8);
}

// Plate 0 under the first station number, plate 17 under the second.
std::vector<CcPlate> TwoPlates() {
  return LayOutPlates({
      {.plate_no = 0, .type = 0x11, .ai_count = 2, .di_words = 1, .ao_count = 2, .do_words = 1},
      {.plate_no = 17, .type = 0x22, .ai_count = 1, .di_words = 2, .ao_count = 1, .do_words = 1},
  });
}

const std::vector<uint16_t> two_plate_config = {
    identity, 0x0002,
    0x0011, 0x0000, 0x0102, 0x0102, 0, 0, 0, 0,  // plate 0
    0x1122, 0x0000, 0x0201, 0x0101, 2, 1, 2, 1,  // plate 17: after plate 0 in every area
    identity,
};

TEST(Crc16ModelTest, MatchesTheCheckValueAndPutsTheLowByteFirst) {
  const char* check = "123456789";
  EXPECT_EQ(Crc16Modbus({reinterpret_cast<const uint8_t*>(check), std::strlen(check)}), 0x4B37);
  EXPECT_EQ(Crc16Modbus({}), 0xFFFF);
  // A read of ten registers from 0 at address 1 goes out as ... C5 CD.
  EXPECT_EQ(Sealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
}

// Eight bytes a step in the model: every length, so that every tail is met.
TEST(Crc16ModelTest, EqualsTheBitwiseCrcAtEveryLength) {
  auto bitwise = [](const Bytes& bytes) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t byte : bytes) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
  };
  Bytes bytes;
  uint32_t seed = 12345;
  for (int length = 0; length <= 120; ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Crc16Modbus(bytes), bitwise(bytes));
    seed = seed * 1103515245u + 12345u;
    bytes.push_back(static_cast<uint8_t>(seed >> 16));
  }
}

TEST(CcStationLayoutTest, OffsetsFollowPlateOrderAndCountsIncludeMarkers) {
  const CcStationModel station(TestTick, cc_no, identity, TwoPlates());
  EXPECT_EQ(station.InputRegisterCount(), 3 + 3 + 3);
  EXPECT_EQ(station.OutputRegisterCount(), 3 + 3 + 2);

  const std::vector<CcPlate> heavy = PlatesForOutputBlock(900);
  const CcStationModel oversized(TestTick, cc_no, identity, heavy);
  EXPECT_EQ(oversized.OutputRegisterCount(), 900);
  EXPECT_EQ(heavy.size(), 8u);
  EXPECT_EQ(heavy.back().ao_offset, 7 * points_per_kind_max);
}

struct ReadCase {
  std::string name;
  std::vector<CcPlate> plates;
  StationSetup setup;
  uint16_t first;
  uint16_t count;
  std::optional<std::vector<uint16_t>> registers;  // none: no reply
};

// Inputs of both plates of TwoPlates(), and two set past a plate's points.
void SetSomeInputs(CcStationModel& s) {
  s.SetAnalogInput(0, 0, 0x0102);
  s.SetAnalogInput(0, 1, 0xFFFF);
  s.SetAnalogInput(1, 0, 0x8000);
  s.SetDigitalInput(0, 0, true);
  s.SetDigitalInput(0, 15, true);
  s.SetDigitalInput(1, 1, true);
  s.SetDigitalInput(1, 16, true);
  s.SetAnalogInput(1, 1, 0x7777);  // past the plate's points: ignored
  s.SetDigitalInput(1, 32, true);
}

TEST(CcStationReadTest, ReadsAnswerWithTheRegisterFile) {
  const std::vector<ReadCase> cases = {
      {"no plates: identity, count 0, identity", {}, {}, config_block_register, 3, {{identity, 0, identity}}},
      {"plates added at run time show in the count",
       {},
       [](CcStationModel& s) { s.SetPlates(TwoPlates()); },
       config_block_register,
       3,
       {{identity, 2, 0x0011}}},
      {"two plates: whole configuration block", TwoPlates(), {}, config_block_register, 19, two_plate_config},
      {"plate removed: count shrinks, closing word moves, zeros after it",
       TwoPlates(),
       [](CcStationModel& s) { s.SetPlates({TwoPlates()[0]}); },
       config_block_register,
       19,
       {{identity, 1, 0x0011, 0x0000, 0x0102, 0x0102, 0, 0, 0, 0, identity, 0, 0, 0, 0, 0, 0, 0, 0}}},
      {"faulted plate in its descriptor",
       TwoPlates(),
       [](CcStationModel& s) { s.SetPlateStatus(1, plate_status_faulted); },
       config_block_register + 2 + 8 + 1,
       1,
       {{0x00E0}}},
      {"unreadable plate in its descriptor",
       TwoPlates(),
       [](CcStationModel& s) { s.SetPlateStatus(0, plate_status_unreadable); },
       config_block_register + 2 + 1,
       1,
       {{plate_status_unreadable}}},
      {"input block: markers, analog area, digital area",
       TwoPlates(),
       SetSomeInputs,
       input_base_register,
       9,
       {{identity, 0, 0x0102, 0xFFFF, 0x8000, 0x8001, 0x0002, 0x0001, identity}}},
      {"input block read from its middle, as a later chunk of a long block is",
       TwoPlates(),
       SetSomeInputs,
       input_base_register + 3,
       4,
       {{0xFFFF, 0x8000, 0x8001, 0x0002}}},
      {"read across the end of the input block: the written registers follow",
       TwoPlates(),
       SetSomeInputs,
       input_base_register + 7,
       3,
       {{0x0001, identity, 0}}},
      {"marker with a wrong low byte",
       {},
       [](CcStationModel& s) { s.SetInputMarkerFault(InputMarkerFault::kWrongLowByte); },
       input_base_register,
       3,
       {{0x12CB, 0, 0x12CB}}},
      {"closing marker differs",
       {},
       [](CcStationModel& s) { s.SetInputMarkerFault(InputMarkerFault::kLastDiffers); },
       input_base_register,
       3,
       {{identity, 0, 0x1334}}},
      {"markers with another high byte",
       {},
       [](CcStationModel& s) { s.SetInputMarkerFault(InputMarkerFault::kOtherHighByte); },
       input_base_register,
       3,
       {{0xED34, 0, 0xED34}}},
      {"read past the register file is not answered", {}, {}, register_file_registers - 2, 4, std::nullopt},
      {"read past the register file answered with zeros",
       {},
       [](CcStationModel& s) { s.SetBeyondFileReads(BeyondFileRead::kZeros); },
       register_file_registers - 2,
       4,
       {{0, 0, 0, 0}}},
      {"more than 43 registers is not answered", {}, {}, config_block_register, 44, std::nullopt},
      {"none asked, none given", TwoPlates(), {}, config_block_register, 0, {{}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    CcStationModel station(TestTick, cc_no, identity, c.plates);
    if (c.setup) c.setup(station);
    const Window inputs = Cycle(station, ReadRequest(7, c.first, c.count), 100);
    EXPECT_EQ(station.RequestCount(function_read_block), 1u);
    if (c.registers) {
      const Bytes expected = ReadReply(7, *c.registers);
      EXPECT_EQ(Head(inputs, expected.size()), expected);
      EXPECT_TRUE(std::all_of(inputs.begin() + expected.size(), inputs.end(), [](uint8_t b) { return b == 0; }));
    } else {
      EXPECT_EQ(inputs, Window{});
    }
  }
}

// The station keeps its input block made between reads: whatever changes
// between two reads shows in the second.
TEST(CcStationReadTest, ChangeBetweenTwoReadsShowsInTheSecond) {
  const std::vector<uint16_t> before = {identity, 0, 0x0102, 0xFFFF, 0x8000, 0x8001, 0x0002, 0x0001, identity};
  struct Change {
    const char* name;
    StationSetup change;
    std::vector<uint16_t> after;
  };
  const std::vector<Change> changes = {
      {"analog input", [](CcStationModel& s) { s.SetAnalogInput(1, 0, 0x1234); },
       {identity, 0, 0x0102, 0xFFFF, 0x1234, 0x8001, 0x0002, 0x0001, identity}},
      {"digital input off", [](CcStationModel& s) { s.SetDigitalInput(0, 15, false); },
       {identity, 0, 0x0102, 0xFFFF, 0x8000, 0x0001, 0x0002, 0x0001, identity}},
      {"digital input in a plate's second word", [](CcStationModel& s) { s.SetDigitalInput(1, 31, true); },
       {identity, 0, 0x0102, 0xFFFF, 0x8000, 0x8001, 0x0002, 0x8001, identity}},
      {"inputs set to what they were", [](CcStationModel& s) { SetSomeInputs(s); }, before},
      {"identity", [](CcStationModel& s) { s.SetIdentity(0x4321); },
       {0x4321, 0, 0x0102, 0xFFFF, 0x8000, 0x8001, 0x0002, 0x0001, 0x4321}},
      {"marker fault", [](CcStationModel& s) { s.SetInputMarkerFault(InputMarkerFault::kLastDiffers); },
       {identity, 0, 0x0102, 0xFFFF, 0x8000, 0x8001, 0x0002, 0x0001, 0x1334}},
      {"marker fault among all faults",
       [](CcStationModel& s) {
         CcStationFaults faults;
         faults.input_markers = InputMarkerFault::kWrongLowByte;
         s.SetFaults(faults);
       },
       {0x12CB, 0, 0x0102, 0xFFFF, 0x8000, 0x8001, 0x0002, 0x0001, 0x12CB}},
      {"plates swapped by number, inputs kept",
       [](CcStationModel& s) { s.SetPlatesByNumber(LayOutPlates({TwoPlates()[1], TwoPlates()[0]})); },
       {identity, 0, 0x8000, 0x0102, 0xFFFF, 0x0002, 0x0001, 0x8001, identity}},
      {"plate removed: the block shrinks, the written registers follow",
       [](CcStationModel& s) { s.SetPlates({TwoPlates()[0]}); },
       {identity, 0, 0x0102, 0xFFFF, 0x8001, identity, 0, 0, 0}},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    for (const bool one_thread : {false, true}) {
      CcStationModel station(TestTick, cc_no, identity, TwoPlates(), one_thread);
      SetSomeInputs(station);
      Bytes expected = ReadReply(1, before);
      EXPECT_EQ(Head(Cycle(station, ReadRequest(1, input_base_register, 9), 100), expected.size()), expected);
      c.change(station);
      expected = ReadReply(2, c.after);
      EXPECT_EQ(Head(Cycle(station, ReadRequest(2, input_base_register, 9), 102), expected.size()), expected);
    }
  }
}

class CcStationWriteTest : public ::testing::Test {
 protected:
  static constexpr uint16_t marker = 0xE234;
  CcStationModel station{TestTick, cc_no, identity, TwoPlates()};
};

TEST_F(CcStationWriteTest, OutputBlockIsDecodedIntoThePlatesOutputs) {
  // marker, 0, AO of plate 0, AO of plate 17, DO word of plate 0, DO word of plate 17, marker
  const Bytes request = WriteRequest(3, output_base_register, {marker, 0, 100, 200, 300, 0x8001, 0x0004, marker});
  const Window inputs = Cycle(station, request, 250);

  EXPECT_EQ(Head(inputs, short_reply_bytes), Sealed({3, cc_no, function_write_block, 0x02, 0x80, 0x00, 0x08}));
  EXPECT_EQ(station.AnalogOutput(0, 0), 100);
  EXPECT_EQ(station.AnalogOutput(0, 1), 200);
  EXPECT_EQ(station.AnalogOutput(1, 0), 300);
  EXPECT_TRUE(station.DigitalOutput(0, 0));
  EXPECT_FALSE(station.DigitalOutput(0, 1));
  EXPECT_TRUE(station.DigitalOutput(0, 15));
  EXPECT_TRUE(station.DigitalOutput(1, 2));
  EXPECT_FALSE(station.DigitalOutput(1, 16));  // past the plate's outputs
  EXPECT_EQ(station.OutputChangedTick(0), 250u);
  EXPECT_EQ(station.OutputChangedTick(1), 250u);
  EXPECT_EQ(station.OutputBlockWrites(), 1u);
  EXPECT_EQ(station.OutputMarkerErrors(), 0u);

  // The card goes on handing over the same write: still one block write.
  Cycle(station, request, 260);
  EXPECT_EQ(station.OutputBlockWrites(), 1u);
  EXPECT_EQ(station.RequestCount(function_write_block), 1u);

  // The same values again change nothing, so the change tick stays.
  Cycle(station, WriteRequest(4, output_base_register, {marker, 0, 100, 200, 300, 0x8001, 0x0004, marker}), 270);
  EXPECT_EQ(station.OutputBlockWrites(), 2u);
  EXPECT_EQ(station.OutputChangedTick(0), 250u);
  EXPECT_EQ(station.OutputBlock(), (std::vector<uint16_t>{marker, 0, 100, 200, 300, 0x8001, 0x0004, marker}));
}

TEST_F(CcStationWriteTest, BlockCountsOnceItsLastChunkArrivesAndMarkersAreChecked) {
  CcStationModel big(TestTick, cc_no, identity, PlatesForOutputBlock(50));
  std::vector<uint16_t> block(50, 0);
  block.front() = block.back() = marker;
  for (int k = 0; k < 47; ++k) block[2 + k] = static_cast<uint16_t>(k + 1);

  Cycle(big, WriteRequest(1, output_base_register, {block.begin(), block.begin() + 43}), 10);
  EXPECT_EQ(big.OutputBlockWrites(), 0u);
  EXPECT_EQ(big.AnalogOutput(0, 40), 41);  // decoded at every write, not only at the last
  Cycle(big, WriteRequest(2, output_base_register + 43, {block.begin() + 43, block.end()}), 20);
  EXPECT_EQ(big.OutputBlockWrites(), 1u);
  EXPECT_EQ(big.AnalogOutput(0, 46), 47);
  EXPECT_EQ(big.OutputMarkerErrors(), 0u);

  // The marker carries the identity's low twelve bits only.
  Cycle(station, WriteRequest(5, output_base_register, {identity, 0, 0, 0, 0, 0, 0, identity}), 30);
  EXPECT_EQ(station.OutputBlockWrites(), 1u);
  EXPECT_EQ(station.OutputMarkerErrors(), 1u);
}

// Firmware that takes outputs only from a whole block with both markers where
// its layout has them: a block written for another layout changes nothing.
// Plates moved by number keep their outputs.
TEST_F(CcStationWriteTest, WholeBlocksOnlyAndPlatesThatMoveKeepTheirOutputs) {
  station.SetOutputsFromWholeBlocks(true);
  Cycle(station, WriteRequest(1, output_base_register, {marker, 0, 100, 200, 300, 0x8001, 0x0004, 7, marker}), 10);
  EXPECT_EQ(station.OutputBlocksApplied(), 0u);
  EXPECT_EQ(station.AnalogOutput(0, 0), 0);
  Cycle(station, WriteRequest(2, output_base_register, {marker, 0, 100, 200, 300, 0x8001, 0x0004, marker}), 20);
  EXPECT_EQ(station.OutputBlocksApplied(), 1u);
  EXPECT_EQ(station.AnalogOutput(0, 0), 100);
  EXPECT_EQ(station.AnalogOutput(1, 0), 300);

  const std::vector<CcPlate> plates = TwoPlates();
  station.SetPlatesByNumber(LayOutPlates({plates[1], plates[0]}));
  EXPECT_EQ(station.AnalogOutput(0, 0), 300);  // plate 17, now first
  EXPECT_EQ(station.AnalogOutput(1, 1), 200);  // plate 0
  EXPECT_TRUE(station.DigitalOutput(1, 15));
}

// A station that restarted holds 0s until the master writes its block again,
// and a block write it was in the middle of does not complete.
TEST_F(CcStationWriteTest, ForgottenOutputsReadZeroUntilWrittenAgain) {
  station.SetOutputsFromWholeBlocks(true);
  const std::vector<uint16_t> block{marker, 0, 100, 200, 300, 0x8001, 0x0004, marker};
  Cycle(station, WriteRequest(1, output_base_register, block), 10);
  ASSERT_EQ(station.AnalogOutput(0, 0), 100);
  station.ForgetOutputs();
  EXPECT_EQ(station.AnalogOutput(0, 0), 0);
  EXPECT_EQ(station.AnalogOutput(1, 0), 0);
  EXPECT_FALSE(station.DigitalOutput(0, 0));
  EXPECT_EQ(station.OutputBlock(), std::vector<uint16_t>(block.size(), 0));
  Cycle(station, WriteRequest(2, output_base_register, block), 20);
  EXPECT_EQ(station.AnalogOutput(0, 0), 100);
  EXPECT_TRUE(station.DigitalOutput(1, 2));
  EXPECT_EQ(station.OutputBlocksApplied(), 2u);

  CcStationModel big(TestTick, cc_no, identity, PlatesForOutputBlock(50));
  std::vector<uint16_t> words(50, 0);
  words.front() = words.back() = marker;
  Cycle(big, WriteRequest(1, output_base_register, {words.begin(), words.begin() + 43}), 10);
  big.ForgetOutputs();
  Cycle(big, WriteRequest(2, output_base_register + 43, {words.begin() + 43, words.end()}), 20);
  EXPECT_EQ(big.OutputBlockWrites(), 0u);
}

TEST(CcStationCommandTest, CommandIsRecordedWithBothParameters) {
  CcStationModel station(TestTick, cc_no, identity, TwoPlates());
  const Window inputs = Cycle(station, CommandRequest(9, 32, 7), 40);
  EXPECT_EQ(Head(inputs, short_reply_bytes), Sealed({9, cc_no, function_station_command, 0x7E, 0x00, 0x00, 0x01}));

  // Parameter A lies outside the CRC: a frame that differs only there is valid.
  Bytes other = CommandRequest(10, 1, 7);
  other[9] = 2;
  Cycle(station, other, 50);

  const std::vector<StationCommandRecord> commands = station.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].param_a, 32);
  EXPECT_EQ(commands[0].param_b, 7);
  EXPECT_EQ(commands[0].tick, 40u);
  EXPECT_EQ(commands[1].param_a, 2);
  EXPECT_EQ(station.RequestCount(function_station_command), 2u);
  EXPECT_EQ(station.LastRequestTick(), 50u);
}

// The tool reads the record every host cycle into one vector, and learns of
// commands only through it.
TEST(CcStationHeardTest, EachNewFrameIsHeardOnceInOrderAndATakeEmptiesTheRecord) {
  CcStationModel station(TestTick, cc_no, identity, {});
  std::vector<HeardRequest> heard(3);  // what a vector held before is replaced
  Cycle(station, ReadRequest(1, config_block_register, 3), 10);
  Cycle(station, ReadRequest(1, config_block_register, 3), 20);  // the same frame again
  Cycle(station, CommandRequest(2, 32, 7), 30);
  station.TakeHeardRequests(heard);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].tick, 10u);
  EXPECT_EQ(heard[0].function, function_read_block);
  EXPECT_EQ(heard[0].first_register, config_block_register);
  EXPECT_EQ(heard[0].registers, 3u);
  EXPECT_TRUE(heard[0].answered);
  EXPECT_EQ(heard[1].tick, 30u);
  EXPECT_EQ(heard[1].function, function_station_command);
  EXPECT_EQ(station.CommandCount(), 1u);

  station.TakeHeardRequests(heard);
  EXPECT_TRUE(heard.empty());
  Cycle(station, ReadRequest(3, config_block_register, 3), 40);
  // Both ways of taking share the one record.
  const std::vector<HeardRequest> taken = station.TakeHeardRequests();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].tick, 40u);
  station.TakeHeardRequests(heard);
  EXPECT_TRUE(heard.empty());
}

TEST(CcStationIgnoreTest, FramesNotForThisStationOrDamagedAreIgnored) {
  Bytes bad_crc = ReadRequest(1, config_block_register, 3);
  bad_crc[7] ^= 0x01;
  Bytes bad_command_crc = CommandRequest(1, 5, 5);
  bad_command_crc[8] ^= 0x01;
  Bytes short_write = WriteRequest(1, output_base_register, std::vector<uint16_t>(3, 0));
  short_write[8] = 4;  // byte count not 2n
  short_write = Sealed({short_write.begin(), short_write.end() - 2});
  // Each is counted as a malformed frame or a stray access, once however
  // often the card hands it over; an idle window is neither.
  const struct {
    std::string name;
    Bytes frame;
    uint32_t malformed, stray;
  } cases[] = {
      {"bad CRC", bad_crc, 1, 0},
      {"bad command CRC", bad_command_crc, 1, 0},
      {"other link address", ReadRequest(1, config_block_register, 3, cc_no + 1), 1, 0},
      {"unknown function code", Sealed({1, cc_no, 4, 0x05, 0x00, 0x00, 0x03}), 1, 0},
      {"write with a wrong byte count", short_write, 1, 0},
      {"write past the register file", WriteRequest(1, register_file_registers - 1, {0, 0}), 0, 1},
      {"idle window", Bytes(station_window_bytes, 0), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CcStationModel station(TestTick, cc_no, identity, TwoPlates());
    EXPECT_EQ(Cycle(station, c.frame, 10, 0), Window{});
    Cycle(station, c.frame, 12, 0);
    EXPECT_EQ(station.RepliesPlaced(), 0u);
    EXPECT_TRUE(station.Commands().empty());
    EXPECT_EQ(station.MalformedFrames(), c.malformed);
    EXPECT_EQ(station.StrayAccesses(), c.stray);
  }
}

TEST(CcStationRepeatTest, EachRequestIsAnsweredOnceAndTheReplyStays) {
  CcStationModel station(TestTick, cc_no, identity, {});
  const Bytes first = ReadRequest(1, config_block_register, 3);
  const Bytes reply = ReadReply(1, {identity, 0, identity});

  EXPECT_EQ(Head(Cycle(station, first, 10), reply.size()), reply);
  // Same request, other leftovers behind it: not new; the reply stays in place.
  EXPECT_EQ(Head(Cycle(station, first, 20, 0x5A), reply.size()), reply);
  EXPECT_EQ(station.RequestCount(function_read_block), 1u);
  EXPECT_EQ(station.RepliesPlaced(), 1u);
  EXPECT_EQ(station.LastRequestTick(), 10u);

  // Only the sequence byte differs: a new request.
  const Bytes second = ReadRequest(2, config_block_register, 3);
  EXPECT_EQ(Head(Cycle(station, second, 30), reply.size()), ReadReply(2, {identity, 0, identity}));
  // The first request again after another one: new again.
  Cycle(station, first, 40);
  EXPECT_EQ(station.RequestCount(function_read_block), 3u);
  EXPECT_EQ(station.LastRequestTick(), 40u);
}

TEST(CcStationFaultTest, ReplyFaultsSpoilTheNamedByte) {
  const struct {
    ReplyFault fault;
    int spoiled_byte;  // -1: only the CRC
    bool crc_valid;
    int crc_byte;  // of the CRC that does not match: 1 its high byte (the last), 2 its low byte, 0 none
  } cases[] = {
      {ReplyFault::kNone, -1, true, 0},
      {ReplyFault::kBadCrc, -1, false, 1},
      {ReplyFault::kBadCrcLow, -1, false, 2},
      {ReplyFault::kWrongAddress, 1, true, 0},
      {ReplyFault::kWrongFunction, 2, true, 0},
      {ReplyFault::kWrongSequence, 0, true, 0},
  };
  const Bytes good = ReadReply(7, {identity, 0, identity});
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    CcStationModel station(TestTick, cc_no, identity, {});
    station.SetReplyFault(c.fault);
    const Bytes reply = Head(Cycle(station, ReadRequest(7, config_block_register, 3), 10), good.size());
    EXPECT_EQ(CrcValid(reply), c.crc_valid);
    for (size_t i = 0; i + 2 < good.size(); ++i) {
      EXPECT_EQ(reply[i] != good[i], static_cast<int>(i) == c.spoiled_byte) << "byte " << i;
    }
    // Neither this request's number nor the next one's, which would take it.
    if (c.fault == ReplyFault::kWrongSequence) {
      EXPECT_EQ(reply[0], 7 + 128);
    }
    if (c.crc_byte != 0) {
      for (int from_end = 1; from_end <= 2; ++from_end) {
        const size_t at = good.size() - static_cast<size_t>(from_end);
        EXPECT_EQ(reply[at] != good[at], from_end == c.crc_byte) << "CRC byte " << from_end << " from the end";
      }
    }
  }
}

// With the payload spoiled too, a master that takes a spoiled reply shows it
// in its values: the input block's data registers with both top bits set
// (its markers and register 1 as they were), the configuration's identity
// words with bit 8 flipped; a wrong sequence byte too, which only the
// master's sequence check refuses.
TEST(CcStationFaultTest, SpoiledPayloadMarksTheRegistersAMasterWouldTake) {
  constexpr uint16_t other = identity ^ 0x0100;
  const struct {
    const char* name;
    ReplyFault fault;
    uint16_t first, count;
    std::vector<uint16_t> registers;  // as the reply carries them
  } cases[] = {
      {"input block, bad CRC", ReplyFault::kBadCrc, 0, 9,
       {identity, 0, 0xC102, 0xFFFF, 0xC000, 0xC000, 0xC000, 0xC000, identity}},
      {"input block from register 3, wrong address", ReplyFault::kWrongAddress, 3, 6,
       {0xFFFF, 0xC000, 0xC000, 0xC000, 0xC000, identity}},
      {"input block, wrong sequence", ReplyFault::kWrongSequence, 0, 9,
       {identity, 0, 0xC102, 0xFFFF, 0xC000, 0xC000, 0xC000, 0xC000, identity}},
      {"no fault", ReplyFault::kNone, 0, 9, {identity, 0, 0x0102, 0xFFFF, 0x8000, 0, 0, 0, identity}},
      {"configuration, low CRC byte", ReplyFault::kBadCrcLow, config_block_register, 19,
       [] {
         std::vector<uint16_t> block = two_plate_config;
         block.front() = other;
         block.back() = other;
         return block;
       }()},
      {"configuration's tail, wrong function", ReplyFault::kWrongFunction, config_block_register + 17, 2,
       {0x0001, other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CcStationModel station(TestTick, cc_no, identity, TwoPlates());
    station.SetAnalogInput(0, 0, 0x0102);
    station.SetAnalogInput(0, 1, 0xFFFF);
    station.SetAnalogInput(1, 0, 0x8000);
    station.SetSpoiledPayload(true);
    station.SetReplyFault(c.fault);
    const Bytes reply = Head(Cycle(station, ReadRequest(7, c.first, c.count), 10), 2u * c.count + 7);
    std::vector<uint16_t> registers;
    for (size_t i = 0; i < c.count; ++i) registers.push_back(static_cast<uint16_t>(reply[5 + 2 * i] << 8 | reply[6 + 2 * i]));
    EXPECT_EQ(registers, c.registers);
  }
}

TEST(CcStationFaultTest, ReplyFaultCanHitOneFunctionOnly) {
  CcStationModel station(TestTick, cc_no, identity, {});
  station.SetReplyFault(ReplyFault::kBadCrc, function_write_block);
  const Bytes read = ReadReply(1, {identity, 0, identity});
  EXPECT_EQ(Head(Cycle(station, ReadRequest(1, config_block_register, 3), 10), read.size()), read);
  const Bytes write = Head(Cycle(station, WriteRequest(2, output_base_register, {0xE234, 0, 0xE234}), 20), 9);
  EXPECT_FALSE(CrcValid(write));
}

TEST(CcStationFaultTest, SilenceAndLatencyDecideWhenTheReplyAppears) {
  const struct {
    std::string name;
    StationSetup setup;
    std::optional<uint32_t> answered_tick;  // request handed over every 10 ticks from 100
  } cases[] = {
      {"no fault: in the same cycle", {}, 100},
      {"late by 25 ticks", [](CcStationModel& s) { s.SetReplyLatency(25); }, 130},
      {"silent from 90 to 120: served once it speaks", [](CcStationModel& s) { s.SetSilent(90, 120); }, 120},
      {"silence still to come", [](CcStationModel& s) { s.SetSilent(150, 200); }, 100},
      {"silent across the wrap", [](CcStationModel& s) { s.SetSilent(0xFFFFFFF0u, 140); }, 140},
      {"silent until cleared", [](CcStationModel& s) { s.SetSilentUntilCleared(); }, std::nullopt},
      {"silence drops a reply still on its way",
       [](CcStationModel& s) {
         s.SetReplyLatency(30);
         s.SetSilent(110, 140);
       },
       std::nullopt},
  };
  const Bytes request = ReadRequest(7, config_block_register, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_tick = 50;
    CcStationModel station(TestTick, cc_no, identity, {});
    if (c.setup) c.setup(station);
    std::optional<uint32_t> answered;
    for (uint32_t tick = 100; tick <= 200 && !answered; tick += 10) {
      if (Cycle(station, request, tick)[0] == 7) answered = tick;
    }
    EXPECT_EQ(answered, c.answered_tick);
  }
}

TEST(CcStationFaultTest, ClearedSilenceServesTheWaitingRequest) {
  test_tick = 1000;
  CcStationModel station(TestTick, cc_no, identity, {});
  station.SetSilentUntilCleared();
  const Bytes request = ReadRequest(7, config_block_register, 3);
  EXPECT_EQ(Cycle(station, request, 999)[0], 7);  // before the silence began
  const Bytes next = ReadRequest(8, config_block_register, 3);
  EXPECT_EQ(Cycle(station, next, 5000)[0], 7);
  EXPECT_EQ(station.RequestCount(function_read_block), 1u);
  station.ClearSilent();
  EXPECT_EQ(Cycle(station, next, 5010)[0], 8);
}

}  // namespace
}  // namespace pb::sim
