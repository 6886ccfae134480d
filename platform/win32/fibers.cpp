// The context switch of virtual time on Windows: Win32 fibers. Each library
// thread is a fiber with its stack committed whole at its start; a host
// thread that drives the schedule becomes a fiber at its first turn and stays
// one (turning it back after every turn would cost an allocation each time).
// A host thread that runs fibers of its own is used as it is. Floating-point
// state is switched too.
//
// Windows CE has no fibers: there virtual time is not available, and the
// library runs in real time only. Virtual time is a feature of the desktop
// tools (pbsim, the tests) on Windows.
#include <cstdlib>

#include "platform/virtual/fiber.h"
#include "platform/win32/windows_api.h"

namespace pb::platform::fiber {

namespace {

void WINAPI Start(void* parameter) {
  Context& self = *static_cast<Context*>(parameter);
  self.entry(self.argument);
  std::abort();  // an entry ends with Exit, never by returning
}

// GetCurrentFiber reads the thread's information block through fs:, which
// GCC's bounds check takes for an access to an empty array.
void* CurrentFiber() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  return ::GetCurrentFiber();
#pragma GCC diagnostic pop
}

}  // namespace

bool Create(Context& context, std::size_t stack_bytes, Entry entry, void* argument) {
  context.entry = entry;
  context.argument = argument;
  void* fiber = ::CreateFiberEx(stack_bytes, stack_bytes, FIBER_FLAG_FLOAT_SWITCH, Start, &context);
  if (fiber == nullptr) return false;
  context.handle = fiber;
  context.stack_size = stack_bytes;
  return true;
}

bool BeginHost(Context& host) {
  host.handle = ::IsThreadAFiber() ? CurrentFiber() : ::ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
  return host.handle != nullptr;  // a thread that could not become a fiber cannot switch to one
}

void EndHost(Context& host) { host.handle = nullptr; }

void Switch(Context&, Context& to) { ::SwitchToFiber(to.handle); }

void Exit(Context&, Context& to) {
  ::SwitchToFiber(to.handle);
  std::abort();  // never resumed
}

}  // namespace pb::platform::fiber
