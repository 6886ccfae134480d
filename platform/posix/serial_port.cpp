// The debug serial device off the target. "COM1:" is the terminal device
// named by PROFIBUSDRV_COM1; without it there is no device and the port
// stays invalid, as on a board without the serial line.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/serial_device.h"

namespace pb::platform {

namespace {

int Descriptor(SerialPort port) { return static_cast<int>(port); }

// Written by the configuration load; read by any thread (real_ports.cpp).
std::atomic<int> opened_descriptor{-1};

bool BaudConstant(uint32_t baud, speed_t* speed) {
  switch (baud) {
    case 1200: *speed = B1200; return true;
    case 2400: *speed = B2400; return true;
    case 4800: *speed = B4800; return true;
    case 9600: *speed = B9600; return true;
    case 19200: *speed = B19200; return true;
    case 38400: *speed = B38400; return true;
    case 57600: *speed = B57600; return true;
    case 115200: *speed = B115200; return true;
    default: return false;
  }
}

bool DataBitsFlag(uint8_t bits, tcflag_t* flag) {
  switch (bits) {
    case 5: *flag = CS5; return true;
    case 6: *flag = CS6; return true;
    case 7: *flag = CS7; return true;
    case 8: *flag = CS8; return true;
    default: return false;
  }
}

}  // namespace

SerialPort OpenSerialDevice(const char* name) {
  if (name == nullptr || std::strcmp(name, "COM1:") != 0) return invalid_serial_port;
  const char* device = std::getenv("PROFIBUSDRV_COM1");
  if (device == nullptr || device[0] == '\0') return invalid_serial_port;
  // Non-blocking only so that the open does not wait for a carrier; an
  // existing device only, never created.
  int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return invalid_serial_port;
  termios attributes;
  if (tcgetattr(fd, &attributes) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    close(fd);
    return invalid_serial_port;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  opened_descriptor.store(fd, std::memory_order_release);
  return static_cast<SerialPort>(fd);
}

int OpenedSerialDescriptor() { return opened_descriptor.load(std::memory_order_acquire); }

void PurgeSerialDevice(SerialPort port) {
  if (port != invalid_serial_port) (void)tcflush(Descriptor(port), TCIOFLUSH);
}

bool WriteSerialSettings(SerialPort port, const SerialSettings& settings) {
  if (port == invalid_serial_port) return false;
  speed_t speed;
  tcflag_t size;
  if (!BaudConstant(settings.baud, &speed) || !DataBitsFlag(settings.data_bits, &size)) return false;
  int fd = Descriptor(port);
  termios attributes;
  if (tcgetattr(fd, &attributes) != 0) return false;
  cfmakeraw(&attributes);  // binary: no line editing, no translation, nulls kept
  attributes.c_iflag |= INPCK;
  attributes.c_iflag &= ~(IXON | IXOFF | IXANY | IGNPAR | PARMRK);
  attributes.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  attributes.c_cflag |= size | CREAD | CLOCAL;
  if (settings.parity) attributes.c_cflag |= PARENB;
  if (settings.two_stop_bits) attributes.c_cflag |= CSTOPB;
  if (cfsetispeed(&attributes, speed) != 0 || cfsetospeed(&attributes, speed) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &attributes) != 0) return false;
  // DTR and RTS on; a line without modem control (a pseudo-terminal) has none to set.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)ioctl(fd, TIOCMBIS, &lines);
  return true;
}

bool WriteSerialTimeouts(SerialPort port, const SerialTimeouts& timeouts) {
  if (port == invalid_serial_port) return false;
  int fd = Descriptor(port);
  termios attributes;
  if (tcgetattr(fd, &attributes) != 0) return false;
  // Reads return at once with what has arrived when the interval is the
  // largest value and the totals are zero; otherwise a read waits up to the
  // total constant (in tenths of a second, at most 25.5 s) for its first byte.
  // Write time-outs have no terminal equivalent.
  attributes.c_cc[VMIN] = 0;
  if (timeouts.read_interval_ms == 0xFFFFFFFFu && timeouts.read_total_multiplier_ms == 0 &&
      timeouts.read_total_constant_ms == 0) {
    attributes.c_cc[VTIME] = 0;
  } else {
    uint32_t tenths = (timeouts.read_total_constant_ms + 99) / 100;
    attributes.c_cc[VTIME] = static_cast<cc_t>(tenths > 255 ? 255 : tenths);
  }
  return tcsetattr(fd, TCSANOW, &attributes) == 0;
}

}  // namespace pb::platform
