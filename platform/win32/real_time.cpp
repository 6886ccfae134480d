// Real time on Windows: kernel threads created suspended and resumed, the
// system's millisecond tick, and kernel event objects.

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/win32/windows_api.h"

namespace pb::platform::real_time {

namespace {

DWORD WINAPI Trampoline(LPVOID start) {
  auto* s = static_cast<ThreadStart*>(start);
  s->routine(s->argument);
  return 0;
}

HANDLE Handle(Event* event) { return static_cast<HANDLE>(event->real_time.handle); }

}  // namespace

// Default stack size, no security attributes. The handle is not kept and
// never closed: the library's threads run until the process ends.
bool StartThread(ThreadRoutine routine, void* argument) {
  ThreadStart* start = NewThreadStart(routine, argument);
  if (start == nullptr) return false;
  DWORD id = 0;
  HANDLE thread = ::CreateThread(nullptr, 0, Trampoline, start, CREATE_SUSPENDED, &id);
  if (thread == nullptr) return false;
  // A thread that cannot be resumed would never run while counted as
  // started: it is ended before its first instruction, and there is none.
  if (::ResumeThread(thread) == static_cast<DWORD>(-1)) {
    ::TerminateThread(thread, 0);
    ::CloseHandle(thread);
    return false;
  }
  CountStartedThread();
  return true;
}

void Sleep(uint32_t ms) { ::Sleep(ms); }

uint32_t TickCount() { return ::GetTickCount(); }

// Auto-reset, initially not signalled, unnamed, default security.
bool MakeEvent(Event* event) {
  HANDLE handle = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  event->real_time.handle = handle;
  return handle != nullptr;
}

void ResetEvent(Event* event) { ::ResetEvent(Handle(event)); }

void SignalEvent(Event* event) { ::SetEvent(Handle(event)); }

// A wait that fails (a handle that went bad, anything but a signal or the
// time-out) is no signal: it is reported as a time-out once the time has
// passed, as a wait on an event that was never made, so that a caller's
// bounded wait stays bounded and never spins.
WaitResult WaitEvent(Event* event, uint32_t timeout_ms) {
  switch (::WaitForSingleObject(Handle(event), timeout_ms)) {
    case WAIT_OBJECT_0:
      return WaitResult::signalled;
    case WAIT_TIMEOUT:
      return WaitResult::timed_out;
    default:
      ::Sleep(timeout_ms);
      return WaitResult::timed_out;
  }
}

}  // namespace pb::platform::real_time
