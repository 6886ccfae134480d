// The timing invariant (chaos_invariants.h): the driver's reply wait, seen
// from the station. A request heard and never answered (the station was
// silent, and did not serve it once it spoke again), or answered later than
// the wait (the late reply lands in the next request's wait, and must not
// end it, nor start it again), ends at the wait; the
// driver places its next request at once (a lost station's five skipped
// passes take no time), and the card carries it to the station within its
// passes. So the station hears the next request one reply wait after this
// one, give or take the time each of the two took to reach it: two card
// passes and bus cycles, a host cycle in which the fault flag may have closed
// the output gate unseen, and the time the card thread and the station's
// thread were held back, and the time the output gate was closed. Where
// anything else may have held a request back (the bus down, grants refused
// or late, the host holding, a thread held back for a quarter of the wait or
// more), the pair is not judged.
#include <algorithm>

#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

bool ChaosRunner::Excused(const std::vector<Interval>& intervals, uint32_t from, uint32_t to) const {
  return std::any_of(intervals.begin(), intervals.end(),
                     [&](const Interval& i) { return i.from <= to && (i.to == UINT32_MAX || i.to >= from); });
}

// How long the output gate may have been closed within [from, to]: as the
// host saw it at its looks, a host cycle more at either end.
uint32_t ChaosRunner::ClosedMs(uint32_t from, uint32_t to) const {
  uint32_t closed = 0;
  for (const Interval& i : gate_excuses_) {
    const uint32_t lo = std::max(from, i.from > host_cycle_ms ? i.from - host_cycle_ms : 0);
    const uint32_t hi = std::min(to, i.to == UINT32_MAX ? to : i.to + host_cycle_ms);
    if (lo < hi) closed += hi - lo;
  }
  return closed;
}

void ChaosRunner::CheckReplyWaits(StationState& s) {
  for (const pb::sim::HeardRequest& h : s.heard) {
    // Served once the station spoke again: it may have ended well before its wait.
    if (h.after_silence) {
      s.unanswered.reset();
      continue;
    }
    const std::optional<pb::sim::HeardRequest> last = s.unanswered;
    s.unanswered.reset();
    // A reply later than the wait lands in the next request's wait, which it
    // must not end: both waits run out in full.
    if (!h.answered || h.reply_latency_ticks >= limits::reply_wait_ms) s.unanswered = h;
    if (!last || static_cast<uint8_t>(last->sequence + 1) != h.sequence) continue;
    const uint32_t t0 = last->tick - start_tick_, t1 = h.tick - start_tick_;
    if (static_cast<int32_t>(t1 - t0) < 0) continue;
    // The first request may have waited this long before it reached the station.
    const uint32_t lead = limits::reply_wait_ms + exchange_ms_;
    const uint32_t from = t0 > lead ? t0 - lead : 0;
    if (Excused(global_excuses_, from, t1)) continue;
    // Held back for long, a thread may have kept the first request from the
    // station for most of its wait: the pair is not judged.
    const uint32_t held_from = t0 > 2 * lead ? t0 - 2 * lead : 0;
    const uint32_t held = preemptions_.HeldMs(card_thread_context, StationThreadContext(EntryOf(s)), held_from, t1);
    if (held > limits::reply_wait_ms / 4) continue;
    uint32_t slack = 2 * (limits::card_pass_ms + plan_.card.bus_cycle_ms) + host_cycle_ms + held;
    if (real_time_) slack = RealTimeBound(slack);
    // While the gate was closed no request went out: the first one may have
    // reached the station that much later, and the next one too.
    const uint32_t gap = t1 - t0;
    if (gap + slack + ClosedMs(from, t0) >= limits::reply_wait_ms &&
        gap <= limits::reply_wait_ms + slack + ClosedMs(t0, t1))
      continue;
    Fail(t1, invariant::timing,
         Format("SLAVE%d (StartPort %d) heard request %u at %s and no reply went out; the next one (%u) came %u ms "
                "later, not %u ms give or take %u",
                s.slave + 1, s.plan->start_port, last->sequence, FormatMs(t0).c_str(), h.sequence, gap,
                limits::reply_wait_ms, slack));
  }
}

// A reply goes out into the station's input bytes at a bus cycle; the card
// thread's next pass reads it and wakes the link, which places its next
// request at once (checks failed or passed, a lost station's skipped passes
// take no time); the pass after that writes it to the card, and the next bus
// cycle carries it. So the station hears the next request within two card
// passes of its reply, grown by the time the card thread and the station's
// thread were held back and the output gate was closed. A reply whose
// sequence byte is wrong wakes nothing; one that went out after the next
// request was heard (the wait had run out), or that a late reply to an
// earlier request replaced, is not judged; nor is a stretch
// in which the bus, the grants or the host's hold may have held the link:
// the card thread pauses after the bus comes back, and a station thread
// that saw the hold sleeps its pass out after the hold has ended.
void ChaosRunner::CheckPromptReplies(StationState& s, const std::vector<pb::sim::ReplyOut>& replies) {
  PromptWatch& w = s.link.prompt;
  const auto reply_of = [&](const pb::sim::HeardRequest& q) -> std::optional<uint32_t> {
    for (const pb::sim::ReplyOut& r : replies)
      if (r.request_tick == q.tick) return r.tick;
    return std::nullopt;
  };
  // A late reply to an earlier request that goes out after it replaces it
  // in the station's input bytes before the card may have read it.
  const auto overwritten = [&](const pb::sim::HeardRequest& q, uint32_t tick) {
    return std::any_of(replies.begin(), replies.end(), [&](const pb::sim::ReplyOut& r) {
      return static_cast<int32_t>(r.request_tick - q.tick) < 0 && static_cast<int32_t>(r.tick - tick) >= 0;
    });
  };
  if (w.last && !w.reply_tick) w.reply_tick = reply_of(*w.last);
  if (w.last && w.reply_tick) w.overwritten = w.overwritten || overwritten(*w.last, *w.reply_tick);
  for (const pb::sim::HeardRequest& h : s.heard) {
    if (w.last && w.reply_tick && !w.overwritten && !w.last->after_silence &&
        w.last->spoiled != pb::sim::ReplyFault::kWrongSequence && !h.after_silence &&
        static_cast<int32_t>(h.tick - *w.reply_tick) > 0) {
      const uint32_t r = *w.reply_tick - start_tick_, t1 = h.tick - start_tick_;
      const uint32_t from = r > 2 * host_cycle_ms ? r - 2 * host_cycle_ms : 0;
      constexpr uint32_t tail = std::max(limits::bus_down_pause_ms + limits::bus_settle_pause_ms,
                                         limits::station_hold_pass_ms) +
                                2 * host_cycle_ms;
      // After a thread was held back for long, the card's areas may take a
      // while to come back to their pace (as for the reply waits): not judged.
      const uint32_t long_from = r > limits::reply_wait_ms ? r - limits::reply_wait_ms : 0;
      const uint32_t long_held =
          preemptions_.HeldMs(card_thread_context, StationThreadContext(EntryOf(s)), long_from, t1) +
          preemptions_.HeldMs(host_context, plate_thread_context, long_from, t1);
      if (long_held <= limits::reply_wait_ms / 4 && !Excused(global_excuses_, from > tail ? from - tail : 0, t1)) {
        // The station's thread may wait on the host's calls (a change of
        // configuration lets those under way end) and on the plate thread.
        const uint32_t held = preemptions_.HeldMs(card_thread_context, StationThreadContext(EntryOf(s)), from, t1) +
                              preemptions_.HeldMs(host_context, plate_thread_context, from, t1);
        uint32_t bound = 2 * CardPassMs() + held + ClosedMs(from, t1);
        if (real_time_) bound = RealTimeBound(bound);
        if (t1 - r > bound)
          Fail(t1, invariant::timing,
               Format("SLAVE%d (StartPort %d) answered request %u at %s; the next one (%u) came %u ms later, "
                      "not within %u: a reply must be taken in the pass that brings it",
                      s.slave + 1, s.plan->start_port, w.last->sequence, FormatMs(r).c_str(), h.sequence, t1 - r,
                      bound));
      }
    }
    w.last = h;
    w.reply_tick = reply_of(h);
    w.overwritten = w.reply_tick && overwritten(h, *w.reply_tick);
  }
}

}  // namespace pbsim::chaos_run
