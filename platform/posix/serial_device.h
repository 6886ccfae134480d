// Platform-private (POSIX): the debug serial device once it is open, so that
// the backend can tell the board's operator what the library cannot say by
// result codes (platform/posix/real_ports.cpp).
#pragma once

namespace pb::platform {

// The descriptor of the device OpenSerialDevice opened, or -1.
int OpenedSerialDescriptor();

}  // namespace pb::platform
