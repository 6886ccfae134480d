// Port input and output: the installed port device, else the processor's
// port instructions where this process may use ports 0x220 to 0x243, else an
// absent bus (reads give 0xFF, writes go nowhere, as on a board without the card).
#include <atomic>

#include "api/ProfibusDrv.h"
#include "platform/platform.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define PB_HAVE_PORT_INSTRUCTIONS 1
#endif

namespace pb::platform {

namespace {

constexpr uint16_t first_port = 0x220;
constexpr uint16_t port_count = 0x24;  // 0x220 to 0x243

// Installed before InitIODB; atomics so that a late change is not a data race.
std::atomic<void*> device_context{nullptr};
std::atomic<uint8_t (*)(void*, uint16_t)> device_read{nullptr};
std::atomic<void (*)(void*, uint16_t, uint8_t)> device_write{nullptr};

bool RealPortsUsable() {
#ifdef PB_HAVE_PORT_INSTRUCTIONS
  // The permission belongs to the thread, so every thread asks once.
  thread_local int granted = -1;
  if (granted < 0) granted = ioperm(first_port, port_count, 1) == 0 ? 1 : 0;
  return granted == 1;
#else
  return false;
#endif
}

bool InRange(uint16_t port) { return port >= first_port && port < first_port + port_count; }

}  // namespace

void UsePortDevice(const PlatformPortDevice* device) {
  device_context.store(device ? device->context : nullptr, std::memory_order_relaxed);
  device_read.store(device ? device->read : nullptr, std::memory_order_relaxed);
  device_write.store(device ? device->write : nullptr, std::memory_order_relaxed);
}

uint8_t PortIn(uint16_t port) {
  if (auto read = device_read.load(std::memory_order_relaxed))
    return read(device_context.load(std::memory_order_relaxed), port);
#ifdef PB_HAVE_PORT_INSTRUCTIONS
  if (InRange(port) && RealPortsUsable()) return inb(port);
#endif
  (void)InRange;
  (void)RealPortsUsable;
  return 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
  if (auto write = device_write.load(std::memory_order_relaxed)) {
    write(device_context.load(std::memory_order_relaxed), port, value);
    return;
  }
#ifdef PB_HAVE_PORT_INSTRUCTIONS
  if (InRange(port) && RealPortsUsable()) outb(value, port);
#endif
}

}  // namespace pb::platform
