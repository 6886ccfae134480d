// The port instructions on Linux x86: usable once ioperm has granted ports
// 0x220 to 0x243 to the thread (a process with the right to ask, such as
// root); without the grant, and on other processors, the bus is absent.
#include "platform/real_ports.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define PB_HAVE_PORT_INSTRUCTIONS 1
#endif

namespace pb::platform {

#ifdef PB_HAVE_PORT_INSTRUCTIONS

namespace {

constexpr uint16_t first_port = 0x220;
constexpr uint16_t port_count = 0x24;  // 0x220 to 0x243

bool Granted() {
  // The permission belongs to the thread, so every thread asks once.
  __attribute__((tls_model("initial-exec"))) thread_local int granted = -1;
  if (granted < 0) granted = ioperm(first_port, port_count, 1) == 0 ? 1 : 0;
  return granted == 1;
}

}  // namespace

bool RealPortIn(uint16_t port, uint8_t* value) {
  if (!Granted()) return false;
  *value = inb(port);
  return true;
}

bool RealPortOut(uint16_t port, uint8_t value) {
  if (!Granted()) return false;
  outb(value, port);
  return true;
}

#else

bool RealPortIn(uint16_t, uint8_t*) { return false; }
bool RealPortOut(uint16_t, uint8_t) { return false; }

#endif

}  // namespace pb::platform
