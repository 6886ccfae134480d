// The context switch of virtual time on Linux: Boost.Context's fcontext
// (make_fcontext, jump_fcontext) on stacks mapped at thread start, with a
// guard page below each, and the sanitizer annotations of every switch.
#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstdint>
#include <cstdlib>

#include "platform/virtual/fiber.h"

#if defined(__SANITIZE_ADDRESS__)
#define PB_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define PB_FIBER_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PB_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define PB_FIBER_TSAN 1
#endif
#endif

#ifdef PB_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef PB_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace pb::platform::fiber {

namespace {

namespace fc = boost::context::detail;

// What a switch hands to the context it resumes: who left (to keep its
// suspended state) and who is resumed (for a first start).
struct Hop {
  Context* from;
  Context* to;
};

// An exiting context's stack frames are given up to AddressSanitizer at its
// last switch, so the hand-over of its Exit lives here; one host thread
// drives at a time, so one is enough.
Hop exit_hop;

void BeforeSwitch(Context* from, Context& to) {
#ifdef PB_FIBER_ASAN
  // nullptr: the leaving context never comes back, its fake stack may go.
  __sanitizer_start_switch_fiber(from != nullptr ? &from->asan_fake_stack : nullptr, to.stack_bottom, to.stack_size);
#else
  (void)from;
  (void)to;
#endif
}

// First thing on arrival in `self`, on its own stack.
void Arrive(fc::transfer_t transfer, Context& self) {
  auto* hop = static_cast<Hop*>(transfer.data);
  hop->from->handle = transfer.fctx;
#ifdef PB_FIBER_ASAN
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(self.asan_fake_stack, &bottom, &size);
  // The host's own stack becomes known here, at its first switch.
  hop->from->stack_bottom = bottom;
  hop->from->stack_size = size;
#else
  (void)self;
#endif
}

[[noreturn]] void Start(fc::transfer_t transfer) {
  Context& self = *static_cast<Hop*>(transfer.data)->to;
  Arrive(transfer, self);
  self.entry(self.argument);
  std::abort();  // an entry ends with Exit, never by returning
}

// Jumps to `to`; returns, with what the context that comes back hands over,
// once some context switches back.
fc::transfer_t Resume(Context& to, Hop* hop) {
  fc::fcontext_t target = to.handle;
#ifdef PB_FIBER_TSAN
  void* tsan_target = to.tsan_fiber;
  __tsan_switch_to_fiber(tsan_target, 0);  // 0: the switch orders memory, as a hand-over does
#endif
  return fc::jump_fcontext(target, hop);
}

}  // namespace

bool Create(Context& context, std::size_t stack_bytes, Entry entry, void* argument) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t usable = (stack_bytes + page - 1) / page * page;
  const std::size_t region = usable + page;
  void* base = mmap(nullptr, region, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return false;
  if (mprotect(base, page, PROT_NONE) != 0) {  // the guard: an overflow faults at once
    munmap(base, region);
    return false;
  }
  char* bottom = static_cast<char*>(base) + page;
  context.stack = base;
  context.stack_region_bytes = region;
  context.stack_bottom = bottom;
  context.stack_size = usable;
  context.entry = entry;
  context.argument = argument;
  context.handle = fc::make_fcontext(bottom + usable, usable, Start);
#ifdef PB_FIBER_TSAN
  context.tsan_fiber = __tsan_create_fiber(0);
#endif
  return true;
}

bool BeginHost(Context& host) {
#ifdef PB_FIBER_TSAN
  host.tsan_fiber = __tsan_get_current_fiber();
#else
  (void)host;
#endif
  return true;
}

void EndHost(Context& host) { (void)host; }

void Switch(Context& from, Context& to) {
  Hop hop{&from, &to};
  BeforeSwitch(&from, to);
  Arrive(Resume(to, &hop), from);
}

void Exit(Context& from, Context& to) {
  exit_hop = Hop{&from, &to};
  BeforeSwitch(nullptr, to);
  Resume(to, &exit_hop);
  std::abort();  // never resumed
}

}  // namespace pb::platform::fiber
