// The debug serial port "COM1:", opened when "debug" is set. Nothing is ever
// sent or received on it; opening it is the whole of debug mode besides the
// debug word.
#pragma once

#include <cstdint>

namespace pb {

// Opens and sets up the port: 9600 baud, 8 data bits, no parity, one stop
// bit; reads return at once; writes take up to 10 ms per byte plus 1000 ms.
// Nonzero when the time-outs were written, 0 otherwise (also without the device).
// The handle is kept for the life of the process and never closed.
int32_t OpenDebugPort();

}  // namespace pb
