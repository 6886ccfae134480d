// The station's three register blocks: the configuration block from 0x500,
// which describes the station's plates; the input block from InputBase, which
// is unpacked into the plates' Ai and Di; the output block from OutputBase,
// which is packed from their Ao and Do.
#pragma once

#include <cstdint>

#include "iodb/iodb.h"

namespace pb {

inline constexpr uint16_t output_marker_base = 0xE000;  // OR the low twelve bits of StationId
inline constexpr int descriptor_registers = 8;
inline constexpr int digital_words_per_plate_max = 8;

// 0 when the configuration block was read (whether or not it was accepted;
// StationId tells), 1 when the read failed.
uint16_t ReadStationConfig(CcStation& station);

// Interprets the configuration block in ReceiveBuffer. A block is accepted
// (StationId set) only when every plate's points lie inside the input and
// output blocks and the output block is smaller than 900 registers.
void ParseStationConfig(CcStation& station);

// 0 = read and unpacked; 1 = not configured, or the block's markers do not
// match; 2 = the read failed.
uint16_t ReadStationInputs(CcStation& station);
void UnpackAnalogInputs(CcStation& station);
void UnpackDigitalInputs(CcStation& station);

// 0 = written and acknowledged; 1 = the write failed, or the block is too
// large to be written (StationId then becomes 0).
uint16_t WriteStationOutputs(CcStation& station);
// Put the plates' outputs into an output block of word_count words; words
// outside the block are never touched.
void PackAnalogOutputs(CcStation& station, uint16_t* words, int32_t word_count);
void PackDigitalOutputs(CcStation& station, uint16_t* words, int32_t word_count);

}  // namespace pb
