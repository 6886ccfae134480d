#include "sim/crc16_model.h"

#include <array>

namespace pb::sim {

namespace {

// Bit by bit, so that it shares nothing with the driver's CRC; the table
// below is made from it, one entry per byte value.
constexpr uint16_t CrcOfByte(uint16_t crc) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool carry = (crc & 1) != 0;
    crc = static_cast<uint16_t>(crc >> 1);
    if (carry) crc ^= 0xA001;
  }
  return crc;
}

constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = CrcOfByte(static_cast<uint16_t>(i));
  return table;
}

constexpr std::array<uint16_t, 256> table = MakeTable();

}  // namespace

uint16_t Crc16Modbus(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t byte : bytes) crc = static_cast<uint16_t>(table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
  return crc;
}

}  // namespace pb::sim
