// Platform-private: the two clocks behind platform.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "api/ProfibusDrv.h"
#include "platform/platform.h"

namespace pb::platform {

namespace real_time {
// What a kernel thread is started with, kept for the thread's life (the
// threads never end) in a fixed table; nullptr once the table is used up.
struct ThreadStart {
  ThreadRoutine routine;
  void* argument;
};
ThreadStart* NewThreadStart(ThreadRoutine routine, void* argument);
bool StartThread(ThreadRoutine routine, void* argument);
void Sleep(uint32_t ms);
uint32_t TickCount();
bool MakeEvent(Event* event);  // acquires what the event needs; false: no event
void ResetEvent(Event* event);
void SignalEvent(Event* event);
WaitResult WaitEvent(Event* event, uint32_t timeout_ms);
}  // namespace real_time

namespace virtual_time {
// The clock, read on every tick count (the simulated devices read it at
// every port access), so its reads are inline.
extern std::atomic<bool> active;
extern std::atomic<uint64_t> now;  // virtual ms; the tick count is its low 32 bits
void Use(uint32_t start_tick);
inline bool Active() { return active.load(std::memory_order_relaxed); }
bool StartThread(ThreadRoutine routine, void* argument, const char* name);
void Sleep(uint32_t ms);
void Advance(uint32_t ms);
inline uint32_t TickCount() { return static_cast<uint32_t>(now.load(std::memory_order_relaxed)); }
// Who is told when the tick moves (PlatformWatchTicks), or nullptr.
struct TickWatch {
  PlatformTickMoved moved;
  void* context;
};
extern std::atomic<const TickWatch*> tick_watch;
void WatchTicks(PlatformTickMoved moved, void* context);
// The clock moves to ms: every move of the clock goes through here.
inline void SetNow(uint64_t ms) {
  if (ms == now.load(std::memory_order_relaxed)) return;
  now.store(ms, std::memory_order_relaxed);
  if (const TickWatch* watch = tick_watch.load(std::memory_order_acquire))
    watch->moved(watch->context, static_cast<uint32_t>(ms));
}
void ResetEvent(Event* event);
void SignalEvent(Event* event);
WaitResult WaitEvent(Event* event, uint32_t timeout_ms);
// Interleaving (platform/virtual/interleaving.cpp): PlatformInterleave and
// PlatformLastSwitch.
bool Interleave(uint64_t seed, uint32_t mean_points, uint32_t delay_max_ms);
bool RecentSwitch(uint32_t back, PlatformSwitch& report);
}  // namespace virtual_time

void CountStartedThread();

}  // namespace pb::platform
