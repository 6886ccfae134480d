// The request/response protocol with a station's communication controller,
// carried in the station's 112 request bytes of the OutputImage and 112 reply
// bytes of the InputImage. Every operation runs on the station's own thread,
// places one request at a time and waits for its reply on ResponseEvent.
#pragma once

#include <cstdint>

#include "iodb/iodb.h"

namespace pb {

inline constexpr uint8_t function_read_block = 3;
inline constexpr uint8_t function_write_block = 16;
inline constexpr uint8_t function_station_command = 6;
inline constexpr uint8_t command_parameter_max = 32;
// Register data start here in ReceiveBuffer.
inline constexpr int receive_data_position = 3;

// Reads count registers from first, in requests of at most 43 registers,
// into ReceiveBuffer from position 3. 0 when every request was answered
// correctly; 1 otherwise, and at once (nothing sent) for a count whose data
// would not fit ReceiveBuffer.
uint16_t ReadRegisters(CcStation& station, uint16_t count, uint16_t first);

// Writes count registers from first, values in host byte order, in requests
// of at most 43 registers. 0 when every request was acknowledged; a failed
// request ends the write and later ones are not sent.
uint16_t WriteRegisters(CcStation& station, const uint16_t* values, uint16_t count, uint16_t first);

// Sends the station command when command_pending (the CommandPending value
// the caller has taken) is 1 and CommandParamA is 1..32 and CommandParamB at
// most 32. 0 when it was sent and answered correctly; 1 when none was due,
// the parameters are out of range (nothing sent) or the exchange failed.
uint16_t SendStationCommand(CcStation& station, int32_t command_pending);

// The sequence number that follows current for this station: one up,
// wrapping, but never the first byte of a reply still in the station's reply
// window, which the card thread would otherwise take for the new reply.
uint8_t NextSequence(const CcStation& station, uint8_t current);

}  // namespace pb
