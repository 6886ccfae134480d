// The port instructions on Linux x86: usable once ioperm has granted ports
// 0x220 to 0x243 to the thread (a process with the right to ask, such as
// root); without the grant, and on other processors, the bus is absent.
//
// A refused grant gives the results of an absent bus (reads 0xFF), which a
// host cannot tell from a board without the card: CheckMain says "main" on
// both boards of a redundant pair. So the first refusal is told, once per
// process: on standard error, and on the debug serial port when it is open.
#include "platform/real_ports.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix/serial_device.h"
#define PB_HAVE_PORT_INSTRUCTIONS 1
#endif

namespace pb::platform {

#ifdef PB_HAVE_PORT_INSTRUCTIONS

namespace {

constexpr uint16_t first_port = 0x220;
constexpr uint16_t port_count = 0x24;  // 0x220 to 0x243

std::atomic<bool> refusal_told{false};

void Write(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void TellRefusal(int error) {
  if (refusal_told.exchange(true, std::memory_order_relaxed)) return;
  char reason[128];
  const char* why = strerror_r(error, reason, sizeof reason);
  char text[320];
  std::size_t length = 0;
  for (const char* part : {"ProfibusDrv: ioperm refused ports 0x220 to 0x243 (", why,
                           "): the card and the board ports act as absent (reads give 0xFF, writes go nowhere)"}) {
    for (; *part != '\0' && length < sizeof text - 3; ++part) text[length++] = *part;
  }
  text[length] = '\n';
  Write(STDERR_FILENO, text, length + 1);
  if (const int port = OpenedSerialDescriptor(); port >= 0) {
    text[length] = '\r';  // a terminal on the line wants both
    text[length + 1] = '\n';
    Write(port, text, length + 2);
  }
}

bool Granted() {
  // The permission belongs to the thread, so every thread asks once.
  __attribute__((tls_model("initial-exec"))) thread_local int granted = -1;
  if (granted < 0) {
    granted = ioperm(first_port, port_count, 1) == 0 ? 1 : 0;
    if (granted == 0) TellRefusal(errno);
  }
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
