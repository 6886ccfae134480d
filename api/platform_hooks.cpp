// Off-target hooks: simulated hardware and virtual time for test harnesses
// and the plant tool, which resolve them by name.
#include "api/ProfibusDrv.h"
#include "config/config_directory.h"
#include "platform/clock.h"
#include "platform/platform.h"

extern "C" {

PROFIBUSDRV_API void PlatformUsePortDevice(const PlatformPortDevice* device) {
  pb::platform::UsePortDevice(device);
}

PROFIBUSDRV_API void PlatformUseVirtualTime(uint32_t start_tick) {
  pb::platform::virtual_time::Use(start_tick);
}

// In real time there is no schedule to drive: the host simply sleeps.
PROFIBUSDRV_API void PlatformAdvance(uint32_t ms) {
  if (pb::platform::VirtualTimeActive())
    pb::platform::virtual_time::Advance(ms);
  else
    pb::platform::Sleep(ms);
}

// The simulated devices read it at every port access: the virtual clock's
// read is inline here (pb::platform::TickCount does the same).
PROFIBUSDRV_API uint32_t PlatformTickCount(void) {
  using namespace pb::platform;
  return virtual_time::Active() ? virtual_time::TickCount() : real_time::TickCount();
}

PROFIBUSDRV_API void PlatformWatchTicks(PlatformTickMoved moved, void* context) {
  pb::platform::virtual_time::WatchTicks(moved, context);
}

PROFIBUSDRV_API void PlatformSetConfigDirectory(const char* directory) {
  pb::SetConfigDirectory(directory);
}

}  // extern "C"
