// Real time: POSIX threads, a monotonic millisecond clock, events made of a
// mutex, a condition variable and a flag.
#include <pthread.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"

namespace pb::platform::real_time {

namespace {

void* Trampoline(void* start) {
  auto* s = static_cast<ThreadStart*>(start);
  s->routine(s->argument);
  return nullptr;
}

}  // namespace

bool StartThread(ThreadRoutine routine, void* argument) {
  ThreadStart* start = NewThreadStart(routine, argument);
  if (start == nullptr) return false;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, Trampoline, start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return false;
  CountStartedThread();
  return true;
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t TickCount() {
  auto since_boot = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_boot).count());
}

bool MakeEvent(Event*) { return true; }  // nothing to acquire: the record is the event

void ResetEvent(Event* event) {
  RealTimeEvent& e = event->real_time;
  std::lock_guard lock(e.mutex);
  e.signalled = false;
}

void SignalEvent(Event* event) {
  RealTimeEvent& e = event->real_time;
  {
    std::lock_guard lock(e.mutex);
    e.signalled = true;
  }
  e.condition.notify_one();
}

WaitResult WaitEvent(Event* event, uint32_t timeout_ms) {
  RealTimeEvent& e = event->real_time;
  std::unique_lock lock(e.mutex);
  bool signalled = e.condition.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&e] { return e.signalled; });
  if (!signalled) return WaitResult::timed_out;
  e.signalled = false;  // auto-reset: one wait consumes one signal
  return WaitResult::signalled;
}

}  // namespace pb::platform::real_time
