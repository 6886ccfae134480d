// The watchdog (chaos_invariants.h): the plate thread looks at the host's
// heartbeat once a pass and writes the redundancy port (the watchdog) on
// every look past the 20th that finds it unchanged. Held against the
// heartbeat as the host wrote it and the port writes the board received:
// never before 21 passes of an unchanged heartbeat, and within 22 passes of
// the longest the plate thread may take (a held pass while the host holds)
// once the card runs; then again on every pass until the heartbeat moves.
#include <algorithm>

#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

namespace {

// Unchanged looks at the heartbeat before the first write, each a pass of
// the plate thread, which sleeps a whole pass between two looks.
constexpr uint32_t looks_before_write = limits::heartbeat_stalls_max + 1;
constexpr uint32_t earliest_write_ms = looks_before_write * limits::plate_pass_ms;
// The plate thread waits for the card in passes of this, without a look.
constexpr uint32_t card_wait_pass_ms = 100;

}  // namespace

// After the host wrote its record in a cycle: when the heartbeat moved, and
// the hold byte's spans. Both are written at the cycle's start.
void ChaosRunner::WatchHostRecord(uint32_t t) {
  if (!stalled_ && t > 0) {
    watchdog_.beats.push_back(t);
    watchdog_.late_failed = false;
  }
  if (hold_ != watchdog_.holding) {
    watchdog_.holding = hold_;
    if (hold_)
      watchdog_.holds.push_back({t, UINT32_MAX});
    else
      watchdog_.holds.back().to = t;
  }
  WatchGate(t);
  WatchPlant(t);
}

// The longest pass of the plate thread that takes in `at`: a held pass if
// the host held at all near it, else its pause and the refresh, in which a
// plate slave's bytes met in the middle of a card pass are looked at twice
// more a millisecond apart.
uint32_t ChaosRunner::PlatePassMs(uint32_t at) const {
  const uint32_t reach = limits::plate_hold_pass_ms + limits::plate_pass_ms + host_cycle_ms;
  const uint32_t lo = at > reach ? at - reach : 0, hi = at + limits::plate_pass_ms + host_cycle_ms;
  for (const Interval& h : watchdog_.holds)
    if (h.from <= hi && h.to >= lo) return limits::plate_hold_pass_ms + limits::plate_pass_ms + 1;
  return limits::plate_pass_ms + 2 * static_cast<uint32_t>(plate_slaves_.size()) + 1;
}

// Whether a write at `at` may come from a look that found the heartbeat
// unchanged for long enough. A plate thread held back between its look and
// its write writes late: the look may lie that much earlier.
bool ChaosRunner::WatchdogWriteDue(uint32_t at) const {
  const std::vector<uint32_t>& beats = watchdog_.beats;
  const uint32_t reach = 2 * plan_.DelayMaxMs();
  const uint32_t held = preemptions_.On() ? preemptions_.HeldMs(plate_thread_context, at - std::min(at, reach), at) : 0;
  const uint32_t earliest_look = at - std::min(at, held);
  size_t j = static_cast<size_t>(std::upper_bound(beats.begin(), beats.end(), at) - beats.begin());
  while (j-- > 0) {
    const uint32_t next = j + 1 < beats.size() ? beats[j + 1] : UINT32_MAX;
    if (next < earliest_look) break;
    // A look in [beats[j] + earliest_write_ms, next] saw this beat's value long enough.
    if (std::max(beats[j] + earliest_write_ms, earliest_look) <= std::min(next, at)) return true;
  }
  return false;
}

// The watchdog writes the mode last stored with bit 7 set (0x80 while none
// was). A plate thread that read the mode just before the host stored a new
// one, or was held between its read and its write, writes the one before.
bool ChaosRunner::WatchdogValueAllowed(uint32_t at, uint8_t value, uint8_t& expected) const {
  uint8_t mode = 0, before = 0;
  bool near = false;
  for (const WatchdogWatch::Switch& s : watchdog_.switches) {
    if (s.from > at) break;
    before = mode;
    mode = s.mode;
    uint32_t pass = PlatePassMs(at) + (preemptions_.On() ? preemptions_.HeldMs(plate_thread_context, s.from, at) : 0);
    if (real_time_) pass = RealTimeBound(pass);
    near = at <= s.to + pass;
  }
  expected = static_cast<uint8_t>(mode | watchdog_bit);
  return value == expected || (near && value == static_cast<uint8_t>(before | watchdog_bit));
}

void ChaosRunner::CheckWatchdog(uint32_t t) {
  t = std::max(t, Now());  // the checks before this one call the driver
  const uint32_t beat = watchdog_.beats.back();
  for (const pb::sim::PortWrite& w : hw_.Board().RedundancyWritesFrom(watchdog_.writes_seen)) {
    ++watchdog_.writes_seen;
    const uint32_t at = w.tick - start_tick_;
    // While the host's SwitchToXXXX runs, the board also takes its commands:
    // a write of the mode may be either, and counts as a watchdog write
    // only where one is due.
    bool switching = false;
    for (const WatchdogWatch::Switch& s : watchdog_.switches)
      switching = switching || (s.from <= at && at <= s.to && w.value == s.mode);
    uint8_t expected = 0;
    if (!switching && !watchdog_.value_failed && !WatchdogValueAllowed(at, w.value, expected)) {
      watchdog_.value_failed = true;
      Fail(t, invariant::watchdog,
           Format("the redundancy port was written 0x%02X at %s, the watchdog writes 0x%02X (the mode last stored, with "
                  "bit 7)",
                  w.value, FormatMs(at).c_str(), expected));
    }
    if (switching) {
      if (WatchdogWriteDue(at)) watchdog_.last_write_ms = at;
      continue;
    }
    // In real time the system may hold the plate thread between its look and
    // its write unseen: the earliest write is not judged there.
    if (!real_time_ && !WatchdogWriteDue(at)) {
      const auto last = std::upper_bound(watchdog_.beats.begin(), watchdog_.beats.end(), at);
      const uint32_t moved = last == watchdog_.beats.begin() ? 0 : *(last - 1);
      Fail(t, invariant::watchdog,
           Format("the watchdog was written (0x%02X) at %s, the heartbeat moved at %s, %u ms before: fewer than %u "
                  "unchanged looks",
                  w.value, FormatMs(at).c_str(), FormatMs(moved).c_str(), at - moved, looks_before_write));
    }
    if (watchdog_.last_write_ms == UINT32_MAX || watchdog_.last_write_ms < beat)
      Event(at, Format("driver: watchdog written (0x%02X), the heartbeat unchanged since %s", w.value, FormatMs(beat).c_str()));
    watchdog_.last_write_ms = at;
  }
  if (!card_running_ || watchdog_.late_failed) return;
  // The first write is due 22 passes after the heartbeat stopped (or after
  // the plate thread can first look), grown by the time the plate thread was
  // held; each later one a pass after the one before. A write soon after the
  // heartbeat moved may have been decided before: the first write's bound
  // stands beside the next one's.
  const uint32_t last = watchdog_.last_write_ms;
  const bool written = last != UINT32_MAX && last >= beat;
  auto held = [&](uint32_t from) { return preemptions_.On() ? preemptions_.HeldMs(plate_thread_context, from, t) : 0; };
  const uint32_t from = std::max(beat, card_running_ms_ + card_wait_pass_ms);
  // Each pass grown by the holds of the plate thread within it: a pass
  // pushed into a hold of the host is a held pass.
  uint32_t due = from;
  for (uint32_t look = 0; look <= looks_before_write && due <= t; ++look) {
    const uint32_t end = due + PlatePassMs(due);
    due = end + (preemptions_.On() ? preemptions_.HeldMs(plate_thread_context, due, end) : 0);
  }
  uint32_t bound = due - from;
  if (real_time_) bound = RealTimeBound(bound);
  if (t <= from + bound + host_cycle_ms) return;
  if (written) {
    uint32_t next = PlatePassMs(last) + held(last);
    if (real_time_) next = RealTimeBound(next);
    if (t <= last + next + host_cycle_ms) return;
  }
  if (real_time_)
    for (const Interval& e : global_excuses_)
      if (e.from <= t && e.to >= from) return;
  watchdog_.late_failed = true;
  if (written)
    Fail(t, invariant::watchdog,
         Format("the heartbeat stands still since %s and the watchdog was written at %s, but not since",
                FormatMs(beat).c_str(), FormatMs(last).c_str()));
  else
    Fail(t, invariant::watchdog,
         Format("the heartbeat stands still since %s, and the watchdog was not written within %u ms",
                FormatMs(beat).c_str(), bound + host_cycle_ms));
}

}  // namespace pbsim::chaos_run
