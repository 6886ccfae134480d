// Preemption points: every access the library makes to state that threads
// share (the I/O database's shared fields, the process image, the host's
// status record, the point answers, the plate gate, the store slots) and
// every port access first passes one of these.
//
// On the target any thread may be preempted at any of them, for
// milliseconds. In virtual time nothing is preempted unless interleaving is
// on (PlatformInterleave): then a seeded policy decides at which points the
// running context, a library thread or the host thread that drives the
// schedule, is held back and for how long (platform/virtual/scheduler.cpp).
// While it is off a point is one relaxed load and a branch not taken; in a
// build without virtual time (PB_NO_VIRTUAL_TIME, the board's) or without
// points (PB_NO_PREEMPTION_POINTS) it is nothing at all.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace pb::platform {

// What a point is about to touch.
enum class SharedAccess : uint8_t {
  field,        // a shared field of the I/O database
  image,        // a byte of the process image
  host_record,  // the host's status record
  answer_word,  // a point answer
  plate_gate,   // a station's plate gate
  store_slot,   // a host thread's store slot
  port_in,      // a read of a card or board port
  port_out,     // a write of one
};
inline constexpr int shared_access_kinds = 8;

// The file and line of the access: a default argument, so that it names the
// caller of the accessor. Where the compiler has it, one pointer to the
// compiler's own record of the place.
#if defined(__cpp_lib_source_location)
struct CodePlace {
  std::source_location where;
  constexpr CodePlace(std::source_location at = std::source_location::current()) : where(at) {}
  const char* file() const { return where.file_name(); }
  unsigned line() const { return where.line(); }
};
#else
struct CodePlace {
  const char* file_name;
  unsigned line_number;
  constexpr CodePlace(const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) : file_name(f), line_number(l) {}
  const char* file() const { return file_name; }
  unsigned line() const { return line_number; }
};
#endif

namespace interleaving {
extern std::atomic<bool> on;  // writer: PlatformInterleave, on the host thread that drives
void Point(SharedAccess access, CodePlace at);
}  // namespace interleaving

#if defined(PB_NO_VIRTUAL_TIME) || defined(PB_NO_PREEMPTION_POINTS)
template <SharedAccess Access>
inline void PreemptionPoint(CodePlace) {}
#else

#if defined(__GNUC__) && defined(__cpp_lib_source_location) && \
    (defined(__x86_64__) && !defined(_WIN32) || defined(__i386__))
// The point's call keeps every general register as it was
// (platform/virtual/point_call.cpp) and takes its two words on the stack,
// the kind as a constant: the code around a point keeps its values where
// they are, and the common path gains only the load of `on` and the branch.
// On x86-64 the stack below the stack pointer (the red zone) is stepped over.
#define PB_ASM_LABEL_(prefix, name) #prefix #name
#define PB_ASM_LABEL(prefix, name) PB_ASM_LABEL_(prefix, name)
template <SharedAccess Access>
[[gnu::always_inline]] inline void CallPoint(CodePlace at) {
  const void* place = std::bit_cast<const void*>(at.where);
#if defined(__x86_64__)
  asm volatile(
      "lea -128(%%rsp), %%rsp\n\t"
      "push %0\n\t"
      "push %1\n\t"
      "call " PB_ASM_LABEL(__USER_LABEL_PREFIX__, pb_point_call) "\n\t"
      "lea 144(%%rsp), %%rsp"
      :
      : "i"(static_cast<int>(Access)), "r"(place)
      : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)",
        "st(7)");
#else
  asm volatile(
      "push %0\n\t"
      "push %1\n\t"
      "call " PB_ASM_LABEL(__USER_LABEL_PREFIX__, pb_point_call) "\n\t"
      "add $8, %%esp"
      :
      : "i"(static_cast<int>(Access)), "r"(place)
      : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)"
#if defined(__SSE__)
        , "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#endif
  );
#endif
}
#else
template <SharedAccess Access>
inline void CallPoint(CodePlace at) {
  interleaving::Point(Access, at);
}
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The test of `on` compares the byte in memory, so that a point takes no
// register: a relaxed load on x86.
template <SharedAccess Access>
[[gnu::always_inline]] inline void PreemptionPoint(CodePlace at) {
  asm goto("cmpb $0, %0\n\tjne %l[preempt]" : : "m"(interleaving::on) : "cc" : preempt);
  return;
preempt:
  [[unlikely]] CallPoint<Access>(at);
}
#else
template <SharedAccess Access>
inline void PreemptionPoint(CodePlace at) {
  if (interleaving::on.load(std::memory_order_relaxed)) [[unlikely]]
    CallPoint<Access>(at);
}
#endif
#endif

}  // namespace pb::platform
