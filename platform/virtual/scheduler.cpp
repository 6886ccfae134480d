// Virtual time: a deterministic scheduler of library threads as fibers.
//
// Exactly one context runs at a time, the host's or one library thread's.
// Every library thread is a fiber (platform/virtual/fiber.h) that runs on the
// host thread driving the schedule: PlatformAdvance (or a sleep of the host's
// own) switches to each ready library thread in turn, in the order in which
// they became ready, and gets control back when that thread blocks in Sleep
// or WaitEvent. When no thread is ready, the tick moves to the earliest
// deadline; threads due at the same tick become ready in the order in which
// they blocked. The tick never moves while a library thread runs, so a run is
// a function of the configuration, the devices and the host's calls alone.
//
// One host thread drives at a time; another one that sleeps meanwhile waits
// for its turn. Host threads that do not drive may still signal and reset
// events and start threads: the scheduler's state is kept under its lock,
// which is never held across a switch.
//
// With interleaving on (interleaving.cpp), the preemption points of the
// library's shared state are where a seeded policy holds a context back: a
// library thread as if it slept there, the host as if it let the schedule run
// in the middle of its call. The schedule itself stays as told here.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/no_destroy.h"
#include "platform/virtual/fiber.h"
#include "platform/virtual/scheduler_state.h"

namespace pb::platform::virtual_time {

// Stack of each library thread, mapped when the thread starts. The workers
// need a few kilobytes (the largest local is a station's output block of
// 1.8 KB) and the simulated devices they call a few more; a sanitizer build
// takes several times that. The pages are touched only as they are used.
constexpr std::size_t stack_bytes = 512 * 1024;

Scheduler& S() {
  static NoDestroy<Scheduler> scheduler;
  return scheduler.get();
}

__attribute__((tls_model("initial-exec"))) thread_local bool driving = false;
__attribute__((tls_model("initial-exec"))) thread_local uint32_t interleave_generation = 0;

void Block(Scheduler& s, std::unique_lock<StateLock>& held, State state, uint64_t deadline) {
  Thread& t = s.threads[s.running];
  t.state = state;
  t.deadline = deadline;
  t.block_order = ++s.block_counter;
  s.due_at[s.running] = deadline;
  held.unlock();
  fiber::Switch(t.context, s.host_context);
  held.lock();
}

namespace {

void MakeReady(Scheduler& s, int index) {
  s.threads[index].state = State::ready;
  s.ready[(s.ready_head + s.ready_size) % threads_max] = index;
  ++s.ready_size;
}

// Switches to every ready thread in turn until none is ready.
void RunReady(Scheduler& s, std::unique_lock<StateLock>& held) {
  while (s.ready_size > 0) {
    int index = s.ready[s.ready_head];
    s.ready_head = (s.ready_head + 1) % threads_max;
    --s.ready_size;
    Thread& t = s.threads[index];
    t.state = State::running;
    s.running = index;
    held.unlock();
    NoteRunning(s, index);
    fiber::Switch(s.host_context, t.context);
    held.lock();
    s.running = host;
  }
}

void FiberMain(void* argument) {
  Scheduler& s = S();
  Thread& t = s.threads[static_cast<int>(reinterpret_cast<intptr_t>(argument))];
  t.routine(t.argument);
  {
    std::lock_guard held(s.lock);
    t.state = State::finished;
  }
  fiber::Exit(t.context, s.host_context);
}

// The earliest blocked thread due no later than end, or -1; *sharing, when
// asked for, counts the blocked threads due at the same tick, itself included.
int EarliestDue(Scheduler& s, uint64_t end, int* sharing = nullptr) {
  int best = -1;
  int same = 0;
  uint64_t best_due = end < never ? end : never - 1;  // nothing due later counts
  for (int i = 0; i < s.thread_count; ++i) {
    const uint64_t due = s.due_at[i];
    if (due > best_due) continue;  // also every thread that is not blocked
    if (best < 0 || due < best_due) {
      best = i;
      best_due = due;
      same = 1;
    } else {
      ++same;
      if (s.threads[i].block_order < s.threads[best].block_order) best = i;
    }
  }
  if (sharing != nullptr) *sharing = same;
  return best;
}

void Wake(Scheduler& s, int index, bool timed_out) {
  Thread& t = s.threads[index];
  if (t.state == State::waiting) {
    t.event->virtual_waiter = -1;
    t.event = nullptr;
  }
  t.timed_out = timed_out;
  s.due_at[index] = never;
  MakeReady(s, index);
}

}  // namespace

std::atomic<bool> active{false};
std::atomic<uint64_t> now{0};

void Use(uint32_t start_tick) {
  SetNow(start_tick);
  active.store(true, std::memory_order_relaxed);
}

bool StartThread(ThreadRoutine routine, void* argument, const char* name) {
  Scheduler& s = S();
  std::unique_lock held(s.lock);
  if (s.thread_count >= threads_max) return false;
  int index = s.thread_count;
  Thread& t = s.threads[index];
  t.routine = routine;
  t.argument = argument;
  if (name != nullptr) std::strncpy(t.name, name, thread_name_bytes - 1);
  if (!fiber::Create(t.context, stack_bytes, FiberMain, reinterpret_cast<void*>(static_cast<intptr_t>(index))))
    return false;
  s.due_at[index] = never;
  ++s.thread_count;
  MakeReady(s, index);
  CountStartedThread();
  return true;
}

void Advance(uint32_t ms) {
  Scheduler& s = S();
  if (Self(s) != host) {  // a library thread cannot drive the schedule
    Sleep(ms);
    return;
  }
  std::lock_guard turn(s.host_turn);
  const uint64_t end = now.load(std::memory_order_relaxed) + ms;
  if (!fiber::BeginHost(s.host_context)) {
    // This host thread cannot run the library's threads: its turn lets the
    // time pass, and they run, late, at the next turn that can.
    std::lock_guard held(s.lock);
    SetNow(end);
    return;
  }
  driving = true;
  std::unique_lock held(s.lock);
  for (;;) {
    RunReady(s, held);
    int sharing = 0;
    const int first = EarliestDue(s, end, &sharing);
    if (first < 0) break;
    // Never back: threads left due by a turn that could not run them are late.
    const uint64_t due = std::max(s.threads[first].deadline, now.load(std::memory_order_relaxed));
    SetNow(due);
    // Everything due at this tick becomes ready, in the order it blocked,
    // before any of it runs: a wait that runs out at the tick at which
    // another thread would signal it has timed out.
    Wake(s, first, true);
    for (int woken = 1; woken < sharing; ++woken) Wake(s, EarliestDue(s, due), true);
  }
  SetNow(end);
  held.unlock();
  NoteRunning(s, host);
  fiber::EndHost(s.host_context);
  driving = false;
}

void Sleep(uint32_t ms) {
  Scheduler& s = S();
  if (Self(s) == host) {  // the host's own sleep lets virtual time pass
    Advance(ms);
    return;
  }
  std::unique_lock held(s.lock);
  Block(s, held, State::sleeping, now.load(std::memory_order_relaxed) + ms);
}

void ResetEvent(Event* event) {
  Scheduler& s = S();
  std::lock_guard held(s.lock);
  event->virtual_signalled = false;
}

void SignalEvent(Event* event) {
  Scheduler& s = S();
  std::lock_guard held(s.lock);
  if (event->virtual_waiter >= 0) {
    Wake(s, event->virtual_waiter, false);  // runs once the signalling thread blocks
  } else {
    event->virtual_signalled = true;
  }
}

WaitResult WaitEvent(Event* event, uint32_t timeout_ms) {
  Scheduler& s = S();
  const int self = Self(s);
  if (self == host) {
    // The host does not wait on the library's events; let time pass instead.
    for (uint32_t waited = 0;; ++waited) {
      {
        std::lock_guard held(s.lock);
        if (event->virtual_signalled) {
          event->virtual_signalled = false;
          return WaitResult::signalled;
        }
      }
      if (waited >= timeout_ms) return WaitResult::timed_out;
      Advance(1);
    }
  }
  std::unique_lock held(s.lock);
  if (event->virtual_signalled) {
    event->virtual_signalled = false;
    return WaitResult::signalled;
  }
  Thread& t = s.threads[self];
  t.event = event;
  event->virtual_waiter = self;
  Block(s, held, State::waiting, now.load(std::memory_order_relaxed) + timeout_ms);
  return t.timed_out ? WaitResult::timed_out : WaitResult::signalled;
}

}  // namespace pb::platform::virtual_time
