// The services the driver takes from the operating system and the processor.
// Nothing else of the platform is used by the subsystems.
//
// Two clocks, chosen before InitIODB:
//  - real time (default): POSIX threads, sleeps and a millisecond tick count;
//  - virtual time (PlatformUseVirtualTime): a deterministic scheduler in which
//    exactly one thread runs at a time and the tick count moves only while
//    every library thread is blocked in Sleep or WaitEvent (platform/virtual/).
// Port I/O goes to the installed port device (PlatformUsePortDevice), else to
// the real ports where the process may use them, else to an absent bus.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "api/ProfibusDrv.h"
#include "platform/preemption.h"

namespace pb::platform {

using ThreadRoutine = void (*)(void* argument);

// Creates a thread and lets it run at once (create suspended and resume in
// one step). False when no thread could be created. The name (at most 31
// characters are kept) tells the thread in virtual time's reports.
bool StartThread(ThreadRoutine routine, void* argument, const char* name = nullptr);

// Auto-reset event, created unsignalled. Events come from a fixed pool;
// CreateEvent gives nullptr when it is used up, and the other calls ignore nullptr.
struct Event;
Event* CreateEvent();
void ResetEvent(Event* event);   // discards a pending signal
void SignalEvent(Event* event);  // wakes the waiter, or the next wait
enum class WaitResult { signalled, timed_out };
WaitResult WaitEvent(Event* event, uint32_t timeout_ms);

// The calling thread pauses for at least ms; other threads run.
void Sleep(uint32_t ms);

// Milliseconds, 32 bits, wrapping; callers only take differences.
uint32_t TickCount();

// A memory barrier on every running thread of the process at once, so that
// threads whose side of an exchange is rare can spare the others a barrier
// instruction: a thread that keeps its accesses in order by the compiler
// alone is then ordered as if it had a barrier wherever the caller's falls.
// EnableProcessBarrier prepares it, once, and says whether the system has
// one; only then may ProcessBarrier be called.
bool EnableProcessBarrier();
void ProcessBarrier();

// ended(value) is called on a thread as it ends, with the value it last gave
// CallAtThreadEnd (none given: no call). WatchThreadEnds is called once, at
// start-up, and says whether the system tells; where it does not,
// CallAtThreadEnd does nothing.
using ThreadEnded = void (*)(void* value);
bool WatchThreadEnds(ThreadEnded ended);
void CallAtThreadEnd(void* value);

// One byte-wide access of an x86 I/O port. The card thread makes well over
// a hundred thousand a second, so the call of an installed device is inline.
namespace port_io {
extern std::atomic<const PlatformPortDevice*> device;  // nullptr: none installed
uint8_t PortInWithoutDevice(uint16_t port);
void PortOutWithoutDevice(uint16_t port, uint8_t value);
}  // namespace port_io
inline uint8_t PortIn(uint16_t port, CodePlace at = {}) {
  PreemptionPoint<SharedAccess::port_in>(at);
  if (const PlatformPortDevice* d = port_io::device.load(std::memory_order_acquire)) return d->read(d->context, port);
  return port_io::PortInWithoutDevice(port);
}
inline void PortOut(uint16_t port, uint8_t value, CodePlace at = {}) {
  PreemptionPoint<SharedAccess::port_out>(at);
  if (const PlatformPortDevice* d = port_io::device.load(std::memory_order_acquire)) {
    d->write(d->context, port, value);
    return;
  }
  port_io::PortOutWithoutDevice(port, value);
}
// A run of accesses that belong together, such as one transfer through the
// card's window: the device is looked up once, at the start, and its
// functions are then called straight from the copy. A device installed
// meanwhile serves the next run.
class PortRun {
 public:
  PortRun() {
    if (const PlatformPortDevice* d = port_io::device.load(std::memory_order_acquire)) device_ = *d;
  }
  uint8_t In(uint16_t port, CodePlace at = {}) const {
    PreemptionPoint<SharedAccess::port_in>(at);
    if (device_.read != nullptr) return device_.read(device_.context, port);
    return port_io::PortInWithoutDevice(port);
  }
  void Out(uint16_t port, uint8_t value, CodePlace at = {}) const {
    PreemptionPoint<SharedAccess::port_out>(at);
    if (device_.write != nullptr) {
      device_.write(device_.context, port, value);
      return;
    }
    port_io::PortOutWithoutDevice(port, value);
  }

 private:
  PlatformPortDevice device_{};  // read and write null: no device
};
// nullptr restores the default (real ports where usable, else an absent bus).
void UsePortDevice(const struct ::PlatformPortDevice* device);

// Full path of the process's executable with backslashes as separators,
// terminated. Returns its length, or 0 when it is unknown or does not fit.
std::size_t ExecutableFileName(char* buffer, std::size_t size);

// Opens a file named with backslash separators for reading in text mode.
// Carriage returns before line ends are dropped on every platform, as the
// target's text mode does. Returns nullptr when it cannot be opened.
struct TextFile;
TextFile* OpenTextFile(const char* path);
// Reads one line (at most size - 1 characters, terminator included as read)
// like fgets. Returns false at the end of the file or on a read error.
bool ReadLine(TextFile* file, char* buffer, int size);
void CloseTextFile(TextFile* file);

// The debug serial device "COM1:". Off the target it is the device named by
// the PROFIBUSDRV_COM1 environment variable; none gives an invalid port.
struct SerialSettings {
  uint32_t baud;
  uint8_t data_bits;
  bool parity;     // parity bit on the line
  bool two_stop_bits;
};
struct SerialTimeouts {
  uint32_t read_interval_ms;         // 0xFFFFFFFF with zero totals: reads return at once
  uint32_t read_total_multiplier_ms;
  uint32_t read_total_constant_ms;
  uint32_t write_total_multiplier_ms;
  uint32_t write_total_constant_ms;
};
using SerialPort = intptr_t;  // -1 = invalid
inline constexpr SerialPort invalid_serial_port = -1;
SerialPort OpenSerialDevice(const char* name);
// Discards what is queued in both directions; unchecked, as on the target.
void PurgeSerialDevice(SerialPort port);
// Binary raw mode, the line settings, parity checking of input, DTR and RTS on,
// no hardware or XON/XOFF flow control. The queue sizes and the event mask
// of the target have no equivalent off it. Returns true when the settings were written.
bool WriteSerialSettings(SerialPort port, const SerialSettings& settings);
bool WriteSerialTimeouts(SerialPort port, const SerialTimeouts& timeouts);

// Virtual time (off-target hooks; see api/ProfibusDrv.h).
bool VirtualTimeActive();

// Threads started so far by StartThread, for tests.
std::size_t StartedThreadCountForTest();

}  // namespace pb::platform
