// Whether the driver surely took a reply the station made, surely refused it,
// or may have done either: the families that follow a station's link request
// by request judge only what is sure.
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>

#include "tools/pbsim/driver/limits.h"

namespace pbsim::chaos_run {

ReplyFate ChaosRunner::FateOf(const StationState& s, const pb::sim::HeardRequest& h) const {
  using pb::sim::ReplyFault;
  // Served once the station spoke again: the wait may have run out before.
  if (h.after_silence || !h.answered) return ReplyFate::unsure;
  switch (h.spoiled) {
    case ReplyFault::kBadCrc:
    case ReplyFault::kBadCrcLow:
    case ReplyFault::kWrongAddress:
    case ReplyFault::kWrongFunction:
    case ReplyFault::kWrongSequence:  // it never wakes the wait
      return ReplyFate::refused;
    case ReplyFault::kNone: break;
  }
  // Taken when it reached the driver well inside the wait: nothing kept the
  // card from carrying the request and the reply (the bus, the grants, the
  // hold, the card not running yet) or the closed output gate, no thread
  // held back for long.
  // It must have gone out at once, seen in the same look (a station silent
  // before it went out keeps it).
  constexpr uint32_t quarter = limits::reply_wait_ms / 4;
  if (real_time_ || h.reply_latency_ticks != 0) return ReplyFate::unsure;
  if (std::none_of(s.replies.begin(), s.replies.end(),
                   [&](const pb::sim::ReplyOut& r) { return r.request_tick == h.tick; }))
    return ReplyFate::unsure;
  const uint32_t t = h.tick - start_tick_;
  const uint32_t from = t > limits::reply_wait_ms ? t - limits::reply_wait_ms : 0;
  const uint32_t to = t + limits::reply_wait_ms;
  if (Excused(global_excuses_, from, to) || ClosedMs(from, to) > 0) return ReplyFate::unsure;
  if (preemptions_.HeldMs(card_thread_context, StationThreadContext(EntryOf(s)), from, to) >= quarter)
    return ReplyFate::unsure;
  return ReplyFate::taken;
}

}  // namespace pbsim::chaos_run
