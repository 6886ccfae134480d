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
// build without virtual time (PB_WITHOUT_VIRTUAL_TIME, the board's) it is
// nothing at all.
#pragma once

#include <atomic>
#include <cstdint>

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
// caller of the accessor.
struct CodePlace {
  const char* file;
  unsigned line;
  constexpr CodePlace(const char* f = __builtin_FILE(), unsigned l = __builtin_LINE()) : file(f), line(l) {}
};

#if defined(PB_WITHOUT_VIRTUAL_TIME)
inline void PreemptionPoint(SharedAccess, CodePlace) {}
#else
namespace interleaving {
extern std::atomic<bool> on;  // writer: PlatformInterleave, on the host thread that drives
[[gnu::cold]] void Point(SharedAccess access, CodePlace at);
}  // namespace interleaving

inline void PreemptionPoint(SharedAccess access, CodePlace at) {
  if (interleaving::on.load(std::memory_order_relaxed)) [[unlikely]]
    interleaving::Point(access, at);
}
#endif

}  // namespace pb::platform
