// CRC-16/MODBUS, the checksum that closes every frame on the station link.
#pragma once

#include <cstdint>

namespace pb {

// Reflected polynomial 0xA001, initial value 0xFFFF, no final XOR. A length
// of 0 or less gives 0xFFFF. The station sends the low byte first.
uint16_t Crc16(const uint8_t* bytes, int32_t length);

}  // namespace pb
