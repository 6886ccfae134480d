// The debug serial device on Windows, "COM1:" itself. The open also sets the
// event mask and the queue sizes and the purge clears the port; none of the
// three is checked. Of the settings and the time-outs only the writes are
// checked: a read that fails leaves the record as it was set up here.
#include <cstring>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace pb::platform {

namespace {

constexpr DWORD queue_bytes = 4096;
constexpr DWORD purge_all = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
static_assert(purge_all == 15);
static_assert(sizeof(DCB) == 28, "the line settings record carries its length, 28");

HANDLE Handle(SerialPort port) { return reinterpret_cast<HANDLE>(port); }

}  // namespace

SerialPort OpenSerialDevice(const char* name) {
  if (name == nullptr) return invalid_serial_port;
  // Device names are plain ASCII ("COM1:"); anything longer is no device.
  wchar_t wide[16];
  std::size_t length = std::strlen(name);
  if (length >= sizeof wide / sizeof wide[0]) return invalid_serial_port;
  for (std::size_t i = 0; i <= length; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  // Reading and writing, unshared, no security attributes, an existing device
  // only, no flags, no template.
  HANDLE handle = ::CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return invalid_serial_port;
  ::SetCommMask(handle, EV_RXCHAR);
  ::SetupComm(handle, queue_bytes, queue_bytes);
  return reinterpret_cast<SerialPort>(handle);
}

void PurgeSerialDevice(SerialPort port) {
  if (port != invalid_serial_port) ::PurgeComm(Handle(port), purge_all);
}

bool WriteSerialSettings(SerialPort port, const SerialSettings& settings) {
  if (port == invalid_serial_port) return false;
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  ::GetCommState(Handle(port), &dcb);
  dcb.BaudRate = settings.baud;
  dcb.ByteSize = settings.data_bits;
  dcb.Parity = settings.parity ? EVENPARITY : NOPARITY;
  dcb.StopBits = settings.two_stop_bits ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = TRUE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  return ::SetCommState(Handle(port), &dcb) != FALSE;
}

bool WriteSerialTimeouts(SerialPort port, const SerialTimeouts& timeouts) {
  if (port == invalid_serial_port) return false;
  COMMTIMEOUTS t;
  std::memset(&t, 0, sizeof t);
  ::GetCommTimeouts(Handle(port), &t);
  t.ReadIntervalTimeout = timeouts.read_interval_ms;
  t.ReadTotalTimeoutMultiplier = timeouts.read_total_multiplier_ms;
  t.ReadTotalTimeoutConstant = timeouts.read_total_constant_ms;
  t.WriteTotalTimeoutMultiplier = timeouts.write_total_multiplier_ms;
  t.WriteTotalTimeoutConstant = timeouts.write_total_constant_ms;
  return ::SetCommTimeouts(Handle(port), &t) != FALSE;
}

}  // namespace pb::platform
