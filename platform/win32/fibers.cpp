// The context switch of virtual time on Windows: Win32 fibers. Each library
// thread is a fiber with its stack committed whole at its start; the host
// thread that drives the schedule becomes a fiber for its turn and a plain
// thread again after it. Floating-point state is switched too.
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

// In the host's record: the thread was made a fiber at BeginHost and is made
// a thread again at EndHost (a host thread that was a fiber already stays one).
constexpr std::size_t converted_here = 1;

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

void BeginHost(Context& host) {
  void* fiber = ::ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
  if (fiber != nullptr) {
    host.stack_region_bytes = converted_here;
  } else {
    fiber = CurrentFiber();  // ERROR_ALREADY_FIBER: the host runs fibers of its own
    host.stack_region_bytes = 0;
  }
  host.handle = fiber;
}

void EndHost(Context& host) {
  if (host.stack_region_bytes == converted_here) ::ConvertFiberToThread();
  host.stack_region_bytes = 0;
  host.handle = nullptr;
}

void Switch(Context&, Context& to) { ::SwitchToFiber(to.handle); }

void Exit(Context&, Context& to) {
  ::SwitchToFiber(to.handle);
  std::abort();  // never resumed
}

}  // namespace pb::platform::fiber
