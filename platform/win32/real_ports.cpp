// The port instructions on Windows. On the target board, under Windows CE,
// every process may execute in and out; on desktop Windows a process may not
// (the instruction faults), and nothing can be asked for at run time. So the
// build decides: with PB_WIN32_PORT_INSTRUCTIONS (the target build) the ports
// are the processor's, without it (any desktop build, the default) the bus is
// absent unless a port device is installed: reads give 0xFF, writes go nowhere.
#include "platform/real_ports.h"

namespace pb::platform {

#if defined(PB_WIN32_PORT_INSTRUCTIONS) && (defined(__i386__) || defined(__x86_64__))

bool RealPortIn(uint16_t port, uint8_t* value) {
  uint8_t v;
  __asm__ __volatile__("inb %1, %0" : "=a"(v) : "Nd"(port) : "memory");
  *value = v;
  return true;
}

bool RealPortOut(uint16_t port, uint8_t value) {
  __asm__ __volatile__("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
  return true;
}

#else

bool RealPortIn(uint16_t, uint8_t*) { return false; }
bool RealPortOut(uint16_t, uint8_t) { return false; }

#endif

}  // namespace pb::platform
