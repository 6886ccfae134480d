#include "tests/fuzz/support/scripted_platform.h"

#include <cstdlib>

// This program links no other platform, so the event record is this one's:
// nothing to hold, since waits are answered by the hook.
namespace pb::platform {
struct Event {
  int unused = 0;
};
}  // namespace pb::platform

namespace pb::fuzz {

namespace {
WaitHook wait_hook = nullptr;
uint32_t tick = 0;
platform::Event events[64];
int events_used = 0;
}  // namespace

void SetWaitHook(WaitHook hook) { wait_hook = hook; }

}  // namespace pb::fuzz

namespace pb::platform {

using fuzz::tick;

bool StartThread(ThreadRoutine, void*, const char*) { std::abort(); }  // the fuzzer has no worker
Event* CreateEvent() { return fuzz::events_used < 64 ? &fuzz::events[fuzz::events_used++] : nullptr; }
void ResetEvent(Event*) {}
void SignalEvent(Event*) {}
WaitResult WaitEvent(Event*, uint32_t timeout_ms) {
  if (fuzz::wait_hook != nullptr && fuzz::wait_hook(timeout_ms)) {
    tick += fuzz::signalled_wait_ms;
    return WaitResult::signalled;
  }
  tick += timeout_ms;
  return WaitResult::timed_out;
}
void Sleep(uint32_t ms) { tick += ms; }
uint32_t TickCount() { return tick; }
// One thread, the fuzzer's: no other thread to put a barrier on.
bool EnableProcessBarrier() { return false; }
void ProcessBarrier() {}

bool WatchThreadEnds(ThreadEnded) { return false; }
void CallAtThreadEnd(void*) {}

// No schedule to interleave.
std::atomic<bool> interleaving::on{false};
void interleaving::Point(SharedAccess, CodePlace) {}

}  // namespace pb::platform
