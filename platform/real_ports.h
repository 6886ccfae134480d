// Platform-private: the processor's port instructions, as far as this
// process may use them. Each backend says when that is (platform/posix/,
// platform/win32/); where it may not, the caller falls back to an absent bus.
#pragma once

#include <cstdint>

namespace pb::platform {

// One byte-wide access of a port in 0x220 to 0x243. False, with nothing done,
// when this process may not use the port instructions.
bool RealPortIn(uint16_t port, uint8_t* value);
bool RealPortOut(uint16_t port, uint8_t value);

}  // namespace pb::platform
