#include "station/register_map.h"

#include <algorithm>
#include <cstring>

#include "iodb/tables.h"
#include "platform/platform.h"
#include "station/configuration_change.h"
#include "station/link.h"

namespace pb {

namespace {

// Register k of the last read, as received: high byte first.
uint16_t ReceivedRegister(const CcStation& station, int k) {
  const uint8_t* at = station.ReceiveBuffer + receive_data_position + 2 * k;
  return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

int RegistersReceived(const CcStation& station) {
  int bytes = std::min<int>(station.ReceivedCount.get(), receive_buffer_bytes);
  return std::max(0, (bytes - receive_data_position) / 2);
}

// Position of a plate's first register inside its block. Register numbers are
// 16-bit and wrap; the points that follow it do not wrap back into the block.
int BlockIndex(uint16_t register_number, uint16_t base) { return static_cast<uint16_t>(register_number - base); }

// Points lie between the two leading words and the closing marker word.
constexpr int block_leading_words = 2;
bool InsideBlock(int index, int length, int block_registers) {
  return length == 0 || (index >= block_leading_words && index + length <= block_registers - 1);
}

struct Descriptor {
  uint8_t plate_no, type, status;
  int di_words, ai_count, do_words, ao_count;
  uint16_t ai_offset, di_offset, ao_offset, do_offset;
};

Descriptor ReadDescriptor(const CcStation& station, int plate) {
  int r = 2 + descriptor_registers * plate;
  uint16_t r0 = ReceivedRegister(station, r), r1 = ReceivedRegister(station, r + 1);
  uint16_t r2 = ReceivedRegister(station, r + 2), r3 = ReceivedRegister(station, r + 3);
  return Descriptor{static_cast<uint8_t>(r0 >> 8), static_cast<uint8_t>(r0 & 0xFF), static_cast<uint8_t>(r1 & 0xFF),
                    r2 >> 8, r2 & 0xFF, r3 >> 8, r3 & 0xFF,
                    ReceivedRegister(station, r + 4), ReceivedRegister(station, r + 5),
                    ReceivedRegister(station, r + 6), ReceivedRegister(station, r + 7)};
}

// Only the station thread writes a plate's inputs, by unpacking, and the
// plate list changes only under a new PlateListVersion: the same registers
// unpacked into the same list would store what the plates hold already.
bool UnpackedAlready(const CcStation& station, int registers) {
  const int bytes = 2 * registers;
  return station.InputsUnpacked && station.UnpackedVersion == station.PlateListVersion.get() &&
         station.UnpackedPlateCount == station.PlateCount.get() && station.UnpackedBytes == bytes &&
         std::memcmp(station.UnpackedBlock, station.ReceiveBuffer + receive_data_position, bytes) == 0;
}

void KeepUnpacked(CcStation& station, int registers) {
  const int bytes = 2 * registers;
  station.InputsUnpacked = true;
  station.UnpackedVersion = station.PlateListVersion.get();
  station.UnpackedPlateCount = station.PlateCount.get();
  station.UnpackedBytes = static_cast<uint16_t>(bytes);
  std::memcpy(station.UnpackedBlock, station.ReceiveBuffer + receive_data_position, bytes);
}

}  // namespace

uint16_t ReadStationConfig(CcStation& station) {
  if (station.PlateCount.get() > station_plates_max) {
    StationConfiguration to = ConfigurationOf(station);
    to.plate_count = 0;
    ChangeConfiguration(station, to);
  }
  uint16_t registers = static_cast<uint16_t>(descriptor_registers * station.PlateCount.get() + 3);
  if (ReadRegisters(station, registers, config_block_register) != 0) return 1;
  ParseStationConfig(station);
  return 0;
}

void ParseStationConfig(CcStation& station) {
  int count = ReceivedRegister(station, 1) & 0xFF;
  if (count > station_plates_max) return;
  uint16_t identity = ReceivedRegister(station, 0);
  if (identity == 0) return;

  station.InputRegisterCount = 3;
  station.OutputRegisterCount = 3;
  int old_count = station.PlateCount.get();
  if (count != old_count) {
    StationConfiguration to = ConfigurationOf(station);
    to.plate_count = static_cast<uint16_t>(count);
    ChangeConfiguration(station, to);
  }
  // Read too short: the next read asks for the whole block.
  if (count > old_count) return;
  int received = RegistersReceived(station);
  if (received < descriptor_registers * count + 3) return;
  // The last register read, not the closing word: a shrunk block fails here
  // and the next read, with the smaller count, finds its closing word.
  if (ReceivedRegister(station, received - 1) != identity) return;

  Descriptor descriptors[station_plates_max];
  int ai_total = 0, ao_total = 0;
  int input_registers = 3, output_registers = 3;
  for (int j = 0; j < count; ++j) {
    const Descriptor& d = descriptors[j] = ReadDescriptor(station, j);
    if (d.di_words > digital_words_per_plate_max || d.ai_count > points_per_kind_max ||
        d.do_words > digital_words_per_plate_max || d.ao_count > points_per_kind_max) {
      return;
    }
    ai_total += d.ai_count;
    ao_total += d.ao_count;
    input_registers += d.ai_count + d.di_words;
    output_registers += d.ao_count + d.do_words;
  }
  if (output_registers > output_block_registers_max) return;

  const uint16_t input_base = station.InputBase, output_base = station.OutputBase;
  PlateLayout plates[station_plates_max];
  for (int j = 0; j < count; ++j) {
    const Descriptor& d = descriptors[j];
    PlateLayout& p = plates[j];
    p = PlateLayout{d.plate_no, static_cast<uint8_t>(d.type | 0x80), d.status,
                    static_cast<uint8_t>(d.ai_count), static_cast<uint8_t>(16 * d.di_words),
                    static_cast<uint8_t>(d.ao_count), static_cast<uint8_t>(16 * d.do_words),
                    static_cast<uint16_t>(d.ai_offset + 2 + input_base),
                    static_cast<uint16_t>(d.di_offset + 2 + input_base + ai_total),
                    static_cast<uint16_t>(d.ao_offset + 2 + output_base),
                    static_cast<uint16_t>(d.do_offset + 2 + output_base + ao_total)};
    // A plate whose points would lie outside the blocks refuses the whole block.
    if (!InsideBlock(BlockIndex(p.ai_register, input_base), d.ai_count, input_registers) ||
        !InsideBlock(BlockIndex(p.di_register, input_base), d.di_words, input_registers) ||
        !InsideBlock(BlockIndex(p.ao_register, output_base), d.ao_count, output_registers) ||
        !InsideBlock(BlockIndex(p.do_register, output_base), d.do_words, output_registers)) {
      return;
    }
  }

  // The new plate list, taken as a whole; its inputs are the station's once
  // its first input block is in.
  station.InputRegisterCount = static_cast<uint16_t>(input_registers);
  station.OutputRegisterCount = static_cast<uint16_t>(output_registers);
  StationConfiguration to = ConfigurationOf(station);
  to.identity = identity;
  to.plate_count = static_cast<uint16_t>(count);
  to.inputs_read = 0;
  to.plates = plates;
  ChangeConfiguration(station, to);
}

uint16_t ReadStationInputs(CcStation& station) {
  if (station.StationId.get() == 0) return 1;
  if (ReadRegisters(station, station.InputRegisterCount, station.InputBase) != 0) return 2;
  int received = RegistersReceived(station);
  if (received == 0) return 1;
  uint16_t first = ReceivedRegister(station, 0);
  if (first != ReceivedRegister(station, received - 1)) return 1;
  if ((first & 0xFF) != (station.StationId.get() & 0xFF)) return 1;
  if (!UnpackedAlready(station, received)) {
    UnpackAnalogInputs(station);
    UnpackDigitalInputs(station);
    KeepUnpacked(station, received);
  }
  if (station.InputsRead.get() == 0) {
    StationConfiguration to = ConfigurationOf(station);
    to.inputs_read = 1;
    ChangeConfiguration(station, to);
  }
  return 0;
}

void UnpackAnalogInputs(CcStation& station) {
  const int received = RegistersReceived(station);
  for (int p = 0; p < UsedPlates(station); ++p) {
    StationPlate& plate = station.Plates[p];
    if (plate.Status.get() != 0) continue;
    const int index = BlockIndex(plate.AiRegister.get(), station.InputBase);
    const int count = std::min<int>(plate.AiCount.get(), received - index);
    if (count <= 0) continue;
    const uint8_t* at = station.ReceiveBuffer + receive_data_position + 2 * index;
    for (int k = 0; k < count; ++k, at += 2) plate.Ai[k].set(static_cast<uint16_t>(at[0] << 8 | at[1]));
  }
}

namespace {
// The points of one word, bit j to point j.
template <int Bits>
void UnpackWord(Relaxed<int32_t>* points, uint16_t word) {
  for (int b = 0; b < Bits; ++b) points[b].set((word >> b) & 1);
}
}  // namespace

void UnpackDigitalInputs(CcStation& station) {
  const int received = RegistersReceived(station);
  for (int p = 0; p < UsedPlates(station); ++p) {
    StationPlate& plate = station.Plates[p];
    if (plate.Status.get() != 0) continue;
    const int index = BlockIndex(plate.DiRegister.get(), station.InputBase);
    const int di_count = plate.DiCount.get();
    for (int w = 0; 16 * w < di_count && index + w < received; ++w) {
      const uint16_t word = ReceivedRegister(station, index + w);
      Relaxed<int32_t>* points = plate.Di + 16 * w;
      const int bits = di_count - 16 * w;
      if (bits >= 16) {
        UnpackWord<16>(points, word);
      } else {
        for (int b = 0; b < bits; ++b) points[b].set((word >> b) & 1);
      }
    }
  }
}

uint16_t WriteStationOutputs(CcStation& station) {
  int count = station.OutputRegisterCount;
  // Such a block is refused when the configuration is read; should one ever
  // get here it is not written, and not reported as written either.
  if (count > output_block_registers_max) {
    StationConfiguration to = ConfigurationOf(station);
    to.identity = 0;
    ChangeConfiguration(station, to);
    return 1;
  }
  uint16_t block[output_block_registers_max] = {};
  uint16_t marker = static_cast<uint16_t>(output_marker_base | (station.StationId.get() & 0x0FFF));
  if (count > 0) {
    block[0] = marker;
    block[count - 1] = marker;
  }
  if (count > 3) {
    PackAnalogOutputs(station, block, count);
    PackDigitalOutputs(station, block, count);
  }
  return WriteRegisters(station, block, static_cast<uint16_t>(count), station.OutputBase) != 0 ? 1 : 0;
}

void PackAnalogOutputs(CcStation& station, uint16_t* words, int32_t word_count) {
  for (int p = 0; p < UsedPlates(station); ++p) {
    StationPlate& plate = station.Plates[p];
    int index = BlockIndex(plate.AoRegister.get(), station.OutputBase);
    int ao_count = plate.AoCount.get();
    for (int k = 0; k < ao_count && index + k < word_count; ++k) words[index + k] = plate.Ao[k].get();
  }
}

void PackDigitalOutputs(CcStation& station, uint16_t* words, int32_t word_count) {
  for (int p = 0; p < UsedPlates(station); ++p) {
    StationPlate& plate = station.Plates[p];
    int index = BlockIndex(plate.DoRegister.get(), station.OutputBase);
    int do_count = plate.DoCount.get();
    int do_words = (do_count + 15) / 16;
    for (int w = 0; w < do_words && index + w < word_count; ++w) {
      uint16_t word = 0;
      for (int b = 0; b < 16; ++b) {
        int k = 16 * w + b;
        if (k < do_count && plate.Do[k].get() != 0) word = static_cast<uint16_t>(word | (1u << b));
      }
      words[index + w] = word;
    }
  }
}

}  // namespace pb
