#include "sim/crc16_model.h"

#include <array>

namespace pb::sim {

namespace {

// Bit by bit, so that it shares nothing with the driver's CRC; the tables
// below are made from it.
constexpr uint16_t CrcOfByte(uint16_t crc) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool carry = (crc & 1) != 0;
    crc = static_cast<uint16_t>(crc >> 1);
    if (carry) crc ^= 0xA001;
  }
  return crc;
}

// Eight bytes a step: tables[k][v] is the CRC step of byte value v followed
// by k zero bytes, so that the eight bytes of a step are looked up at once.
constexpr int step_bytes = 8;
using Tables = std::array<std::array<uint16_t, 256>, step_bytes>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (int v = 0; v < 256; ++v) tables[0][static_cast<std::size_t>(v)] = CrcOfByte(static_cast<uint16_t>(v));
  for (std::size_t k = 1; k < step_bytes; ++k) {
    for (std::size_t v = 0; v < 256; ++v) {
      const uint16_t before = tables[k - 1][v];
      tables[k][v] = static_cast<uint16_t>(tables[0][before & 0xFF] ^ (before >> 8));
    }
  }
  return tables;
}

constexpr Tables tables = MakeTables();

}  // namespace

uint16_t Crc16Modbus(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFF;
  const uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= step_bytes; left -= step_bytes, p += step_bytes) {
    crc ^= static_cast<uint32_t>(p[0] | p[1] << 8);
    crc = tables[7][crc & 0xFF] ^ tables[6][crc >> 8] ^ tables[5][p[2]] ^ tables[4][p[3]] ^ tables[3][p[4]] ^
          tables[2][p[5]] ^ tables[1][p[6]] ^ tables[0][p[7]];
  }
  for (; left > 0; --left, ++p) crc = tables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return static_cast<uint16_t>(crc);
}

}  // namespace pb::sim
