#include "config/debug_port.h"

#include "platform/platform.h"

namespace pb {

namespace {

// Written once, by the configuration load on the host's thread.
platform::SerialPort debug_port = platform::invalid_serial_port;

}  // namespace

int32_t OpenDebugPort() {
  debug_port = platform::OpenSerialDevice("COM1:");
  // Pending writes and reads aborted, both buffers cleared. Like the queue
  // sizes and the event mask this is not checked; only the two writes decide.
  platform::PurgeSerialDevice(debug_port);
  const platform::SerialSettings settings{9600, 8, false, false};
  if (!platform::WriteSerialSettings(debug_port, settings)) return 0;
  const platform::SerialTimeouts timeouts{0xFFFFFFFFu, 0, 0, 10, 1000};
  return platform::WriteSerialTimeouts(debug_port, timeouts) ? 1 : 0;
}

}  // namespace pb
