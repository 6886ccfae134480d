// Platform-private: the state of virtual time's scheduler, shared by the
// scheduler (scheduler.cpp) and the interleaving policy (interleaving.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/preemption.h"
#include "platform/virtual/fiber.h"

namespace pb::platform::virtual_time {

inline constexpr int threads_max = 64;
inline constexpr int host = -1;
inline constexpr uint64_t never = ~uint64_t{0};
inline constexpr int thread_name_bytes = 32;

enum class State { idle, ready, running, sleeping, waiting, finished };

struct Thread {
  fiber::Context context;
  State state = State::idle;
  uint64_t deadline = 0;     // virtual ms, while sleeping or waiting
  uint64_t block_order = 0;  // ties between equal deadlines: earlier block first
  Event* event = nullptr;    // while waiting
  bool timed_out = false;
  ThreadRoutine routine = nullptr;
  void* argument = nullptr;
  char name[thread_name_bytes] = {};  // as StartThread was told, for reports
};

// The lock of the scheduler's state. It is held for a few instructions, never
// across a switch, and nearly always by the driving host thread itself, which
// takes it several times per switch: one exchange takes it. A host thread that
// finds it taken yields until it is free.
class StateLock {
 public:
  void lock() noexcept {
    while (taken_.exchange(true, std::memory_order_acquire)) {
      while (taken_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

// Contexts of interleaving: 0 the host, 1 + i library thread i.
inline constexpr int interleaved_contexts = threads_max + 1;
inline constexpr int recent_switches = 16;

// The seeded policy's state for one context.
struct ContextDraws {
  uint64_t random = 0;     // its own generator, so that one context's draws never shift another's
  uint64_t countdown = 0;  // points until it is preempted next
  uint8_t priority = 0;    // 0 to 3: preempted about once every mean_points * 4^priority points
  bool drawn = false;      // priority and first countdown drawn at its first point
};

struct SwitchRecord {
  uint64_t number = 0;  // 1 for the first switch since PlatformInterleave
  uint64_t point = 0;   // number of the point at which it happened
  uint32_t tick = 0;
  uint32_t delay_ms = 0;
  int from = host;
  int to = host;
  bool to_known = false;
  SharedAccess access = SharedAccess::field;
  CodePlace at{};
};

// Guarded by host_turn: only the host thread that drives, and the library
// threads it runs, touch it.
struct Interleaving {
  uint64_t seed = 0;
  uint32_t mean_points = 0;
  uint32_t delay_max_ms = 0;
  uint64_t points = 0;
  uint64_t switches = 0;
  ContextDraws contexts[interleaved_contexts];
  SwitchRecord recent[recent_switches];
  int pending = -1;  // the recent switch whose next context is not known yet
};

struct Scheduler {
  std::mutex host_turn;  // held by the host thread that drives
  StateLock lock;        // everything below but `running` and `interleaving`
  fiber::Context host_context;
  // The context that runs on the driving host thread: host, or a thread
  // index. Only the driving host thread reads and writes it.
  int running = host;
  Thread threads[threads_max];
  int thread_count = 0;
  // The deadline of each thread while it sleeps or waits, else never: the
  // search for the next one due reads this row alone.
  uint64_t due_at[threads_max];
  int ready[threads_max];  // ring of thread indices
  int ready_head = 0;
  int ready_size = 0;
  uint64_t block_counter = 0;
  Interleaving interleaving;
  // Of the PlatformInterleave call in force: the host thread that made it
  // takes part in the interleaving (interleave_generation below).
  std::atomic<uint32_t> interleave_generation{0};
};

Scheduler& S();

// Whether this host thread holds the turn. Initial-exec: no allocation when
// a host thread first touches it.
extern __attribute__((tls_model("initial-exec"))) thread_local bool driving;
// The generation of the PlatformInterleave call this host thread made.
extern __attribute__((tls_model("initial-exec"))) thread_local uint32_t interleave_generation;

// The library thread that calls, or host.
inline int Self(const Scheduler& s) { return driving ? s.running : host; }

// Called on a library thread with the lock held: gives control back to the
// host and returns, with the lock held again, once the scheduler resumes it.
void Block(Scheduler& s, std::unique_lock<StateLock>& held, State state, uint64_t deadline);

// Interleaving's side of the schedule: the context that runs next, on the
// driving host thread.
void NoteRunning(Scheduler& s, int context);

}  // namespace pb::platform::virtual_time
