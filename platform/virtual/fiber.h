// Platform-private: the one operating-system seam of the virtual-time
// scheduler, switching between execution contexts in user space.
//
// In virtual time every library thread is a context of its own (its own
// stack, its own registers), and all of them run on the host thread that
// drives the schedule. A context runs only when another one switches to it
// and keeps running until it switches away; nothing is preemptive, nothing
// runs in parallel on one host thread.
//
// Contract for an implementation (Boost.Context on Linux in platform/posix/fiber_boost.cpp;
// Win32 fibers in platform/win32/fibers.cpp; any other provides the same
// five functions):
//  - Create is called at library-thread start, with the scheduler's lock
//    held, from any host thread. It acquires everything the context will
//    ever need (its stack of at least stack_bytes, a guard below it where the
//    platform can); nothing is allocated by the other functions. The new
//    context does not run until the first Switch to it; entry(argument) then
//    runs on its stack. entry never returns: it ends with Exit.
//  - BeginHost(host) is called by a host thread when it takes its turn to
//    drive the schedule, before its first Switch; false when this thread
//    cannot switch at all (Win32: it could not become a fiber), and then no
//    Switch and no EndHost follow. EndHost(host) when its turn
//    ends, after every context it switched to has switched back to it. The
//    same record `host` is used by every host thread in turn (one drives at a
//    time); what it holds of a previous host thread must not be relied on.
//  - Switch(from, to): `from` is the running context (the host, or a library
//    thread's). It saves the running state into `from`, resumes `to`, and
//    returns when some context switches back to `from`. `to` was created and
//    has not exited, or is the host record of the host thread that drives.
//    The scheduler's lock is not held across it. A context that was created on
//    one host thread may be resumed on another one (a later driver).
//  - Exit(from, to): like Switch, for a context whose entry has finished; it
//    never returns and `from` is never resumed. Its stack is not released.
//  - Every switch is announced to the sanitizers of the build, so that they
//    follow the change of stack: AddressSanitizer through
//    __sanitizer_start_switch_fiber / __sanitizer_finish_switch_fiber,
//    ThreadSanitizer through __tsan_create_fiber (at Create),
//    __tsan_get_current_fiber (at BeginHost) and __tsan_switch_to_fiber
//    (with synchronisation, at every Switch and Exit). An implementation
//    without sanitizers on its platform leaves those fields unused.
#pragma once

#include <cstddef>

namespace pb::platform::fiber {

using Entry = void (*)(void* argument);

// One execution context. The fields belong to the implementation; the
// scheduler only keeps the records in place (they must not move once used).
struct Context {
  void* handle = nullptr;  // the suspended state, or the platform's fiber
  Entry entry = nullptr;
  void* argument = nullptr;
  void* stack = nullptr;  // the region acquired at Create, guard included
  std::size_t stack_region_bytes = 0;
  // Sanitizer bookkeeping.
  const void* stack_bottom = nullptr;  // lowest usable address of the stack
  std::size_t stack_size = 0;
  void* asan_fake_stack = nullptr;
  void* tsan_fiber = nullptr;
};

// False when the context could not be had (no stack); nothing is then held.
bool Create(Context& context, std::size_t stack_bytes, Entry entry, void* argument);
bool BeginHost(Context& host);
void EndHost(Context& host);
void Switch(Context& from, Context& to);
[[noreturn]] void Exit(Context& from, Context& to);

}  // namespace pb::platform::fiber
