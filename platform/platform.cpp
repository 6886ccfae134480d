// Dispatch of the kernel services to the clock chosen before InitIODB.
#include "platform/platform.h"

#include <atomic>
#include <type_traits>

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

// Where an event is a kernel handle alone (Windows) the pool is constant
// data, so that the board's library, which has no C++ runtime to run
// constructors or guard first uses, has nothing to make at run time; where
// it holds a mutex and a condition variable it is made at first use and
// never destroyed.
template <typename T>
T& ProcessWide() {
  if constexpr (std::is_trivially_destructible_v<T>) {
    static constinit T object{};
    return object;
  } else {
    static NoDestroy<T> object;
    return object.get();
  }
}

EventPool& Pool() { return ProcessWide<EventPool>(); }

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

#if !defined(PB_NO_VIRTUAL_TIME)

namespace {

// Each watch is copied into a slot of its own and published with one
// pointer, so that the thread that moves the clock never pairs the context
// of one watch with the function of another; a watch set again reuses its
// slot. Set by the host before InitIODB.
constexpr int tick_watch_slots = 16;
virtual_time::TickWatch tick_watches[tick_watch_slots];
int tick_watches_used = 0;

}  // namespace

std::atomic<const virtual_time::TickWatch*> virtual_time::tick_watch{nullptr};

void virtual_time::WatchTicks(PlatformTickMoved moved, void* context) {
  if (moved == nullptr) {
    tick_watch.store(nullptr, std::memory_order_release);
    return;
  }
  const TickWatch* slot = nullptr;
  const int filled = tick_watches_used < tick_watch_slots ? tick_watches_used : tick_watch_slots;
  for (int i = 0; i < filled && slot == nullptr; ++i) {
    if (tick_watches[i].moved == moved && tick_watches[i].context == context) slot = &tick_watches[i];
  }
  if (slot == nullptr) {
    TickWatch& fresh = tick_watches[tick_watches_used++ % tick_watch_slots];
    fresh = TickWatch{moved, context};
    slot = &fresh;
  }
  tick_watch.store(slot, std::memory_order_release);
  moved(context, virtual_time::TickCount());  // the virtual clock as it stands
}

#endif  // !PB_NO_VIRTUAL_TIME

bool StartThread(ThreadRoutine routine, void* argument, const char* name) {
  return virtual_time::Active() ? virtual_time::StartThread(routine, argument, name)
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
