#include "station/crc16.h"

#include <array>

namespace pb {

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> crc_table = MakeCrcTable();
static_assert(crc_table[1] == 0xC0C1 && crc_table[255] == 0x4040);

}  // namespace

uint16_t Crc16(const uint8_t* bytes, int32_t length) {
  // One table step per byte, four to a turn of the loop so that its count
  // and branch are not paid for every byte. The register is held in 32 bits,
  // so no 16-bit truncation is carried from one byte to the next.
  uint32_t crc = 0xFFFF;
  const uint8_t* at = bytes;
  const uint8_t* const end = bytes + (length > 0 ? length : 0);
  const auto step = [&crc](uint8_t byte) { crc = crc_table[(crc ^ byte) & 0xFF] ^ (crc >> 8); };
  for (; end - at >= 4; at += 4) {
    step(at[0]);
    step(at[1]);
    step(at[2]);
    step(at[3]);
  }
  for (; at != end; ++at) step(*at);
  return static_cast<uint16_t>(crc);
}

}  // namespace pb
