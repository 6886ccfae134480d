// CRC-16/MODBUS as the station firmware computes it over its frames:
// reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
// On the wire the low byte of the CRC comes first.
#pragma once

#include <cstdint>
#include <span>

namespace pb::sim {

uint16_t Crc16Modbus(std::span<const uint8_t> bytes);

}  // namespace pb::sim
