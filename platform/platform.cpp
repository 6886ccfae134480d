// Dispatch of the kernel services to the clock chosen before InitIODB.
#include "platform/platform.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/no_destroy.h"

namespace pb::platform {

namespace {

constexpr int events_max = 64;  // one per station, and spare for tests

struct EventPool {
  Event events[events_max];
  std::atomic<int> used{0};
};

EventPool& Pool() {
  static NoDestroy<EventPool> pool;
  return pool.get();
}

std::atomic<std::size_t> started_threads{0};

constexpr int thread_starts_max = 64;
real_time::ThreadStart thread_starts[thread_starts_max];
std::atomic<int> thread_starts_used{0};

}  // namespace

real_time::ThreadStart* real_time::NewThreadStart(ThreadRoutine routine, void* argument) {
  int index = thread_starts_used.fetch_add(1, std::memory_order_relaxed);
  if (index >= thread_starts_max) return nullptr;
  thread_starts[index] = ThreadStart{routine, argument};
  return &thread_starts[index];
}

void CountStartedThread() { started_threads.fetch_add(1, std::memory_order_relaxed); }
std::size_t StartedThreadCountForTest() { return started_threads.load(std::memory_order_relaxed); }

bool VirtualTimeActive() { return virtual_time::Active(); }

bool StartThread(ThreadRoutine routine, void* argument) {
  return virtual_time::Active() ? virtual_time::StartThread(routine, argument)
                                : real_time::StartThread(routine, argument);
}

Event* CreateEvent() {
  EventPool& pool = Pool();
  int index = pool.used.fetch_add(1, std::memory_order_relaxed);
  if (index >= events_max) {
    pool.used.store(events_max, std::memory_order_relaxed);
    return nullptr;
  }
  Event* event = &pool.events[index];
  // Virtual-time events are the record alone; real-time ones may need the system's.
  if (!virtual_time::Active() && !real_time::MakeEvent(event)) return nullptr;
  return event;
}

void ResetEvent(Event* event) {
  if (event == nullptr) return;
  virtual_time::Active() ? virtual_time::ResetEvent(event) : real_time::ResetEvent(event);
}

void SignalEvent(Event* event) {
  if (event == nullptr) return;
  virtual_time::Active() ? virtual_time::SignalEvent(event) : real_time::SignalEvent(event);
}

WaitResult WaitEvent(Event* event, uint32_t timeout_ms) {
  if (event == nullptr) {
    Sleep(timeout_ms);
    return WaitResult::timed_out;
  }
  return virtual_time::Active() ? virtual_time::WaitEvent(event, timeout_ms)
                                : real_time::WaitEvent(event, timeout_ms);
}

void Sleep(uint32_t ms) { virtual_time::Active() ? virtual_time::Sleep(ms) : real_time::Sleep(ms); }

uint32_t TickCount() { return virtual_time::Active() ? virtual_time::TickCount() : real_time::TickCount(); }

}  // namespace pb::platform
