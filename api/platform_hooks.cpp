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

// A build without virtual time has no interleaving: the points are compiled out.
PROFIBUSDRV_API uint32_t PlatformInterleave(uint32_t seed, uint32_t mean_points, uint32_t delay_max_ms) {
#if defined(PB_NO_VIRTUAL_TIME) || defined(PB_NO_PREEMPTION_POINTS)
  (void)seed, (void)mean_points, (void)delay_max_ms;
  return 0;
#else
  return pb::platform::virtual_time::Interleave(seed, mean_points, delay_max_ms) ? 1 : 0;
#endif
}

PROFIBUSDRV_API uint32_t PlatformLastSwitch(uint32_t back, PlatformSwitch* last) {
#if defined(PB_NO_VIRTUAL_TIME)
  (void)back, (void)last;
  return 0;
#else
  if (last == nullptr) return 0;
  return pb::platform::virtual_time::RecentSwitch(back, *last) ? 1 : 0;
#endif
}

PROFIBUSDRV_API void PlatformSetConfigDirectory(const char* directory) {
  pb::SetConfigDirectory(directory);
}

}  // extern "C"
