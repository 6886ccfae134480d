// The configuration-block parser over arbitrary blocks, then the register
// maps of what it accepted: an input block unpacked into the plates and the
// plates' outputs packed into an output block of exactly its size.
//
// Input: a mode byte, the plate count the block was read with, the number
// of registers received, the registers, then the input block's registers
// and the output values. Mode bit 0 makes the received count that of the
// registers given, bit 1 closes them with their identity word, as a
// station's reply would.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "iodb/iodb.h"
#include "station/link.h"
#include "station/register_map.h"
#include "tests/fuzz/support/check.h"
#include "tests/fuzz/support/fuzz_input.h"

namespace {

using pb::fuzz::FuzzInput;

// A plate's points in a block of block_registers: clear of the two leading
// registers and of the closing one.
void CheckInside(uint16_t first_register, uint16_t base, int registers, int block_registers) {
  if (registers == 0) return;
  int index = static_cast<uint16_t>(first_register - base);
  PB_FUZZ_CHECK(index >= 2 && index + registers <= block_registers - 1);
}

void PutRegister(pb::CcStation& station, int k, uint16_t value) {
  station.ReceiveBuffer[pb::receive_data_position + 2 * k] = static_cast<uint8_t>(value >> 8);
  station.ReceiveBuffer[pb::receive_data_position + 2 * k + 1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t BlockRegister(const std::vector<uint16_t>& block, uint16_t first_register, uint16_t base, int k) {
  return block[static_cast<uint16_t>(first_register - base) + k];
}

void CheckAccepted(pb::CcStation& station, FuzzInput& in) {
  const int plates = station.PlateCount.get();
  PB_FUZZ_CHECK(plates <= pb::station_plates_max);
  int inputs = 3, outputs = 3;
  for (int j = 0; j < plates; ++j) {
    const pb::StationPlate& p = station.Plates[j];
    PB_FUZZ_CHECK(p.AiCount.get() <= 128 && p.AoCount.get() <= 128 && p.DiCount.get() <= 128 && p.DoCount.get() <= 128);
    PB_FUZZ_CHECK(p.DiCount.get() % 16 == 0 && p.DoCount.get() % 16 == 0);
    inputs += p.AiCount.get() + p.DiCount.get() / 16;
    outputs += p.AoCount.get() + p.DoCount.get() / 16;
  }
  PB_FUZZ_CHECK(station.InputRegisterCount == inputs && station.OutputRegisterCount == outputs);
  PB_FUZZ_CHECK(outputs <= pb::output_block_registers_max);
  PB_FUZZ_CHECK(pb::receive_data_position + 2 * inputs <= pb::receive_buffer_bytes);
  for (int j = 0; j < plates; ++j) {
    const pb::StationPlate& p = station.Plates[j];
    CheckInside(p.AiRegister.get(), station.InputBase, p.AiCount.get(), inputs);
    CheckInside(p.DiRegister.get(), station.InputBase, p.DiCount.get() / 16, inputs);
    CheckInside(p.AoRegister.get(), station.OutputBase, p.AoCount.get(), outputs);
    CheckInside(p.DoRegister.get(), station.OutputBase, p.DoCount.get() / 16, outputs);
  }

  // Unpacked inputs are the block's registers, bit for bit.
  std::vector<uint16_t> input_block(static_cast<size_t>(inputs));
  for (int k = 0; k < inputs; ++k) PutRegister(station, k, input_block[static_cast<size_t>(k)] = in.Word());
  station.ReceivedCount.set(static_cast<uint16_t>(pb::receive_data_position + 2 * inputs));
  pb::UnpackAnalogInputs(station);
  pb::UnpackDigitalInputs(station);
  for (int j = 0; j < plates; ++j) {
    const pb::StationPlate& p = station.Plates[j];
    for (int k = 0; k < p.AiCount.get(); ++k)
      PB_FUZZ_CHECK(p.Ai[k].get() == (p.Status.get() == 0 ? BlockRegister(input_block, p.AiRegister.get(), station.InputBase, k) : 0));
    for (int k = 0; k < p.DiCount.get(); ++k) {
      int bit = (BlockRegister(input_block, p.DiRegister.get(), station.InputBase, k / 16) >> (k % 16)) & 1;
      PB_FUZZ_CHECK(p.Di[k].get() == (p.Status.get() == 0 ? bit : 0));
    }
  }

  // Packed outputs stay inside the block and off its markers; a word no plate
  // covers stays 0.
  std::vector<bool> covered(static_cast<size_t>(outputs), false);
  for (int j = 0; j < plates; ++j) {
    pb::StationPlate& p = station.Plates[j];
    for (int k = 0; k < p.AoCount.get(); ++k) {
      p.Ao[k].set(in.Word());
      covered[static_cast<uint16_t>(p.AoRegister.get() - station.OutputBase) + k] = true;
    }
    for (int k = 0; k < p.DoCount.get(); ++k) p.Do[k].set(in.Byte() & 1);
    for (int w = 0; w < p.DoCount.get() / 16; ++w)
      covered[static_cast<uint16_t>(p.DoRegister.get() - station.OutputBase) + w] = true;
  }
  const auto marker = static_cast<uint16_t>(pb::output_marker_base | (station.StationId.get() & 0x0FFF));
  auto words = std::make_unique<uint16_t[]>(static_cast<size_t>(outputs));
  for (int i = 0; i < outputs; ++i) words[i] = 0;
  words[0] = marker;
  words[outputs - 1] = marker;
  pb::PackAnalogOutputs(station, words.get(), outputs);
  pb::PackDigitalOutputs(station, words.get(), outputs);
  PB_FUZZ_CHECK(words[0] == marker && words[1] == 0 && words[outputs - 1] == marker);
  for (int i = 2; i < outputs - 1; ++i) PB_FUZZ_CHECK(covered[static_cast<size_t>(i)] || words[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  auto station = std::make_unique<pb::CcStation>();
  station->InputBase = pb::input_base_register;
  station->OutputBase = pb::output_base_register;

  const uint8_t mode = in.Byte();
  const uint8_t old_count = in.Byte();
  station->PlateCount.set(old_count);
  const uint16_t received_count = in.Word();
  constexpr int registers_max = (pb::receive_buffer_bytes - pb::receive_data_position) / 2;
  const int registers = in.Word() % (registers_max + 1);
  uint16_t identity = 0;
  for (int k = 0; k < registers; ++k) {
    uint16_t value = in.Word();
    if (k == 0) identity = value;
    if ((mode & 2) != 0 && k == registers - 1 && k > 0) value = identity;
    PutRegister(*station, k, value);
  }
  station->ReceivedCount.set((mode & 1) != 0 ? static_cast<uint16_t>(pb::receive_data_position + 2 * registers)
                                             : received_count);

  pb::ParseStationConfig(*station);
  if (station->StationId.get() == 0) {
    PB_FUZZ_CHECK(station->PlateCount.get() == old_count || station->PlateCount.get() <= pb::station_plates_max);
    return 0;
  }
  CheckAccepted(*station, in);
  return 0;
}
