// A build without virtual time (PB_NO_VIRTUAL_TIME, the board's: Windows CE
// has no fibers, and the board never runs a schedule) leaves platform/virtual/
// and the fibers out; this stands in for them. The clock is always real
// time: choosing virtual time leaves it so, and a watch of the virtual
// clock is never told anything (api/ProfibusDrv.h says how a host sees that).
#if defined(PB_NO_VIRTUAL_TIME)

#include "platform/clock.h"

namespace pb::platform {

std::atomic<bool> virtual_time::active{false};  // never set
std::atomic<uint64_t> virtual_time::now{0};
std::atomic<const virtual_time::TickWatch*> virtual_time::tick_watch{nullptr};

void virtual_time::Use(uint32_t) {}
void virtual_time::WatchTicks(PlatformTickMoved, void*) {}

// Never reached, since the clock is never virtual here; each does what its
// real-time counterpart does.
bool virtual_time::StartThread(ThreadRoutine routine, void* argument, const char*) {
  return real_time::StartThread(routine, argument);
}
void virtual_time::Sleep(uint32_t ms) { real_time::Sleep(ms); }
void virtual_time::Advance(uint32_t ms) { real_time::Sleep(ms); }
void virtual_time::ResetEvent(Event* event) { real_time::ResetEvent(event); }
void virtual_time::SignalEvent(Event* event) { real_time::SignalEvent(event); }
WaitResult virtual_time::WaitEvent(Event* event, uint32_t timeout_ms) {
  return real_time::WaitEvent(event, timeout_ms);
}

}  // namespace pb::platform

#endif  // PB_NO_VIRTUAL_TIME
