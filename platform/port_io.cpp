// Port input and output: the installed port device, else the processor's
// port instructions where this process may use ports 0x220 to 0x243, else an
// absent bus (reads give 0xFF, writes go nowhere, as on a board without the card).
#include <atomic>

#include "api/ProfibusDrv.h"
#include "platform/platform.h"
#include "platform/real_ports.h"

namespace pb::platform {

namespace {

constexpr uint16_t first_port = 0x220;
constexpr uint16_t port_count = 0x24;  // 0x220 to 0x243

// Installed before InitIODB. Each device is copied into a slot of its own
// and published with one pointer, so a thread never pairs the context of
// one device with the functions of another. A device installed again
// reuses its slot; a slot is written once, unless more than device_slots
// different devices are installed in one process.
constexpr int device_slots = 16;
PlatformPortDevice devices[device_slots];
int devices_used = 0;  // installers only: the host's thread

PlatformPortDevice* SlotFor(const PlatformPortDevice& installed) {
  const int filled = devices_used < device_slots ? devices_used : device_slots;
  for (int i = 0; i < filled; ++i) {
    const PlatformPortDevice& d = devices[i];
    if (d.context == installed.context && d.read == installed.read && d.write == installed.write)
      return &devices[i];
  }
  PlatformPortDevice& slot = devices[devices_used++ % device_slots];
  slot = installed;
  return &slot;
}

bool InRange(uint16_t port) { return port >= first_port && port < first_port + port_count; }

}  // namespace

std::atomic<const PlatformPortDevice*> port_io::device{nullptr};

void UsePortDevice(const PlatformPortDevice* installed) {
  if (installed == nullptr || installed->read == nullptr || installed->write == nullptr) {
    port_io::device.store(nullptr, std::memory_order_release);
    return;
  }
  port_io::device.store(SlotFor(*installed), std::memory_order_release);
}

uint8_t port_io::PortInWithoutDevice(uint16_t port) {
  uint8_t value = 0xFF;
  if (InRange(port) && RealPortIn(port, &value)) return value;
  return 0xFF;
}

void port_io::PortOutWithoutDevice(uint16_t port, uint8_t value) {
  if (InRange(port)) (void)RealPortOut(port, value);
}

}  // namespace pb::platform
