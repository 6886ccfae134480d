// Interleaving in virtual time: preemption as a seeded input of the run.
//
// While it is on, every preemption point (platform/preemption.h) of the
// contexts of the schedule counts: the library threads, and the host thread
// that turned it on, in its calls of the exports between two PlatformAdvance
// calls. A context that the policy preempts at a point is held back for a
// delay of virtual milliseconds, as a preempted thread on the board is:
//  - a library thread sleeps for the delay (0: it goes behind the threads
//    ready at this tick), so the others, and the host's calls once the host's
//    own PlatformAdvance ends, meet what it left half done;
//  - the host lets the schedule run for the delay in the middle of its call
//    (PlatformAdvance from inside it), so the library threads meet the call
//    half done.
// The policy, drawn from the seed: each context has a generator of its own,
// seeded from the seed and the context's number, and draws at its first
// point a priority from 0 to 3; it is preempted about once every
// mean_points * 4^priority of its own points (the count to the next
// preemption drawn evenly from 1 to twice that), for a delay of 0 (one time
// in four) or from 1 to delay_max_ms, spread evenly over the powers of two.
// Nothing else is drawn, and the schedule itself stays as it is, so a run is
// a function of the seed, the configuration, the devices and the host's calls.
//
// Host threads other than the one that turned interleaving on take no part:
// their points neither count nor preempt.
#include <algorithm>
#include <cstring>

#include "api/ProfibusDrv.h"
#include "platform/clock.h"
#include "platform/virtual/scheduler_state.h"

namespace pb::platform {

std::atomic<bool> interleaving::on{false};

namespace virtual_time {
namespace {

constexpr uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// xorshift64*: integers only, the same on every platform.
uint64_t Next(ContextDraws& c) {
  c.random ^= c.random >> 12;
  c.random ^= c.random << 25;
  c.random ^= c.random >> 27;
  return c.random * 0x2545F4914F6CDD1Dull;
}

uint64_t Countdown(const Interleaving& il, ContextDraws& c) {
  const uint64_t mean = uint64_t{il.mean_points} << (2 * c.priority);
  return 1 + Next(c) % (2 * mean);
}

uint32_t Delay(const Interleaving& il, ContextDraws& c) {
  const uint64_t r = Next(c);
  if (il.delay_max_ms == 0 || (r & 3) == 0) return 0;
  unsigned bits = 0;  // the largest power of two within delay_max_ms
  while (bits < 31 && (uint64_t{2} << bits) <= il.delay_max_ms) ++bits;
  const unsigned scale = static_cast<unsigned>((r >> 2) % (bits + 1));
  return static_cast<uint32_t>(1 + (r >> 8) % (uint64_t{1} << scale));
}

ContextDraws& DrawsOf(Interleaving& il, int context) {
  ContextDraws& c = il.contexts[context + 1];
  if (!c.drawn) {
    uint64_t state = il.seed ^ (static_cast<uint64_t>(context + 1) * 0xD1B54A32D192ED03ull);
    c.random = SplitMix(state) | 1;  // never 0: xorshift would stay there
    c.priority = static_cast<uint8_t>(Next(c) % 4);
    c.countdown = Countdown(il, c);
    c.drawn = true;
  }
  return c;
}

// Counts the point; true with the delay when the context is preempted here.
bool Preempted(Scheduler& s, int context, SharedAccess access, CodePlace at, uint32_t& delay) {
  Interleaving& il = s.interleaving;
  ++il.points;
  ContextDraws& c = DrawsOf(il, context);
  if (--c.countdown != 0) return false;
  c.countdown = Countdown(il, c);
  delay = Delay(il, c);
  SwitchRecord& r = il.recent[il.switches % recent_switches];
  ++il.switches;
  r = SwitchRecord{il.switches, il.points, TickCount(), delay, context, host, false, access, at};
  il.pending = static_cast<int>((il.switches - 1) % recent_switches);
  return true;
}

const char* AccessName(SharedAccess access) {
  switch (access) {
    case SharedAccess::field: return "shared field";
    case SharedAccess::image: return "image byte";
    case SharedAccess::host_record: return "host record";
    case SharedAccess::answer_word: return "answer word";
    case SharedAccess::plate_gate: return "plate gate";
    case SharedAccess::store_slot: return "store slot";
    case SharedAccess::port_in: return "port read";
    case SharedAccess::port_out: return "port write";
  }
  return "";
}

// The file of an access from the project's folders on: its last two parts.
const char* ShortFile(const char* file) {
  if (file == nullptr) return "";
  const char* last = nullptr;
  const char* before = nullptr;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      before = last;
      last = p;
    }
  }
  return before != nullptr ? before + 1 : file;
}

void CopyText(char* to, std::size_t size, const char* text) {
  std::strncpy(to, text, size - 1);
  to[size - 1] = '\0';
}

void NameOf(const Scheduler& s, int context, char* to, std::size_t size) {
  if (context == host) return CopyText(to, size, "host");
  if (s.threads[context].name[0] != '\0') return CopyText(to, size, s.threads[context].name);
  char fallback[] = "thread 00";  // an unnamed thread: its number in start order
  if (context < 10) {
    fallback[7] = static_cast<char>('0' + context);
    fallback[8] = '\0';
  } else {
    fallback[7] = static_cast<char>('0' + context / 10);
    fallback[8] = static_cast<char>('0' + context % 10);
  }
  CopyText(to, size, fallback);
}

}  // namespace

void NoteRunning(Scheduler& s, int context) {
  Interleaving& il = s.interleaving;
  if (il.pending < 0) return;
  SwitchRecord& r = il.recent[il.pending];
  r.to = context;
  r.to_known = true;
  il.pending = -1;
}

}  // namespace virtual_time

void interleaving::Point(SharedAccess access, CodePlace at) {
  using namespace virtual_time;
  Scheduler& s = S();
  uint32_t delay = 0;
  if (driving) {
    const int self = s.running;
    if (self == host) return;  // the scheduler's own work on the host's turn
    if (!Preempted(s, self, access, at, delay)) return;
    std::unique_lock held(s.lock);
    Block(s, held, State::sleeping, now.load(std::memory_order_relaxed) + delay);
    return;
  }
  if (interleave_generation != s.interleave_generation.load(std::memory_order_acquire)) return;
  std::unique_lock turn(s.host_turn, std::try_to_lock);
  if (!turn.owns_lock()) return;  // another host thread drives: no part meanwhile
  const bool preempted = Preempted(s, host, access, at, delay);
  turn.unlock();
  if (preempted) Advance(delay);
}

namespace virtual_time {

bool Interleave(uint64_t seed, uint32_t mean_points, uint32_t delay_max_ms) {
  Scheduler& s = S();
  if (!Active() || Self(s) != host) return false;
  std::lock_guard turn(s.host_turn);
  Interleaving& il = s.interleaving;
  il = Interleaving{};
  il.seed = seed;
  il.mean_points = mean_points;
  il.delay_max_ms = delay_max_ms;
  const uint32_t generation = s.interleave_generation.load(std::memory_order_relaxed) + 1;
  interleave_generation = generation;
  s.interleave_generation.store(generation, std::memory_order_release);
  interleaving::on.store(mean_points != 0, std::memory_order_relaxed);
  return mean_points != 0;
}

bool RecentSwitch(uint32_t back, PlatformSwitch& report) {
  report = PlatformSwitch{};
  Scheduler& s = S();
  std::lock_guard turn(s.host_turn);
  const Interleaving& il = s.interleaving;
  report.points = static_cast<uint32_t>(il.points);
  report.switches = static_cast<uint32_t>(il.switches);
  if (back >= recent_switches || back >= il.switches) return false;
  const SwitchRecord& r = il.recent[(il.switches - 1 - back) % recent_switches];
  report.number = static_cast<uint32_t>(r.number);
  report.point = static_cast<uint32_t>(r.point);
  report.tick = r.tick;
  report.delay_ms = r.delay_ms;
  report.from = r.from;
  report.to = r.to_known ? r.to : r.from;
  report.line = r.at.line();
  CopyText(report.access, sizeof report.access, AccessName(r.access));
  CopyText(report.file, sizeof report.file, ShortFile(r.at.file()));
  NameOf(s, report.from, report.from_name, sizeof report.from_name);
  NameOf(s, report.to, report.to_name, sizeof report.to_name);
  return true;
}

}  // namespace virtual_time
}  // namespace pb::platform
