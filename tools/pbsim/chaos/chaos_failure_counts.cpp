#include "tools/pbsim/chaos/chaos_failure_counts.h"

#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

namespace {

constexpr int failures_to_loss = limits::station_failures_tolerated + 1;

bool ConfigRead(const pb::sim::HeardRequest& h) {
  return h.function == pb::sim::function_read_block && h.first_register >= limits::config_block_register;
}
bool Command(const pb::sim::HeardRequest& h) { return h.function == pb::sim::function_station_command; }

// A reply the driver refuses for what it carries, not for when it comes.
bool Refused(pb::sim::ReplyFault fault) {
  return fault == pb::sim::ReplyFault::kBadCrc || fault == pb::sim::ReplyFault::kBadCrcLow ||
         fault == pb::sim::ReplyFault::kWrongAddress || fault == pb::sim::ReplyFault::kWrongFunction;
}

std::string RequestText(const pb::sim::HeardRequest& h) {
  if (Command(h)) return Format("a station command (sequence %u)", h.sequence);
  return Format("%s of %u registers from %u (sequence %u)",
                h.function == pb::sim::function_write_block ? "a write" : "a read", h.registers, h.first_register,
                h.sequence);
}

}  // namespace

void FailureCount::MarkersMayChange(uint32_t tick) {
  layout_tick_ = tick;
  last_config_after_change_ = false;
}

std::optional<std::string> FailureCount::Heard(const pb::sim::HeardRequest& h, const EndedEarly& ended_early) {
  const std::optional<pb::sim::HeardRequest> good_read = good_read_;
  good_read_.reset();
  flag_set_after_.reset();
  // The request heard while silent, served now: its fate is this record's.
  if (h.after_silence) {
    lost_read_tick_.reset();
    if (pending_ && pending_->sequence == h.sequence) {
      pending_.reset();
      Outcome(h, false);
    } else {
      sure_ = 0;
    }
    return std::nullopt;
  }
  if (pending_) {
    Outcome(*pending_, true);
    pending_.reset();
  }
  const Kind kind = ConfigRead(h) ? Kind::config : Kind::cyclic;
  if (have_last_ && (sure_ >= failures_to_loss || (kind == Kind::config && last_kind_ == Kind::cyclic)))
    flag_set_after_ = before_last_tick_;
  lost_read_tick_.reset();
  if (kind == Kind::config && !h.answered && sure_ >= failures_to_loss) lost_read_tick_ = h.tick;
  // Requests the station never heard: each a failure, or a command.
  const int unheard = have_last_ ? static_cast<uint8_t>(h.sequence - last_sequence_ - 1) : 0;
  possible_ += unheard;
  // The first of them may have taken the reply one sequence byte ahead.
  if (unheard > 0 && unsure_next_) {
    unsure_next_ = false;
    sure_ = 0;
  }
  if (layout_tick_ && static_cast<int32_t>(h.tick - *layout_tick_) >= 0) anchored_ = false;
  // The read before ended well: its reply taken, the block's last request
  // (this one does not go on with it), the markers as the layout has them.
  if (good_read && unheard == 0 && !layout_tick_ && ended_early &&
      !(h.function == pb::sim::function_read_block &&
        h.first_register == good_read->first_register + limits::registers_per_request_max) &&
      ended_early(good_read->tick, h.tick)) {
    anchored_ = true;
    refused_ = false;
    possible_ = 0;
  }
  std::optional<std::string> verdict;
  if (sure_ >= failures_to_loss && kind != Kind::config)
    verdict = Format("%d failed steps in a row (replies refused or none), and the driver still sent %s instead of "
                     "reading the configuration of a lost station",
                     sure_, RequestText(h).c_str());
  if (have_last_ && kind == Kind::config && last_kind_ == Kind::cyclic) {
    if (anchored_ && !refused_ && possible_ < failures_to_loss)
      verdict = Format("lost after at most %d failed steps: %s after cyclic requests, with no input block refused "
                       "for its markers",
                       possible_, RequestText(h).c_str());
    anchored_ = false;
  }
  // The count was 0 just before this request.
  const bool write_starts = h.function == pb::sim::function_write_block && h.first_register == limits::output_base_register;
  const bool configured = have_last_ && kind == Kind::cyclic && last_kind_ == Kind::config;
  // After a change of layout only a configuration block read whole since
  // counts: the driver may still hold the old layout, or one mixed of both
  // (the same identity), until the input block's markers fail.
  if (configured && layout_tick_ && last_config_after_change_) layout_tick_.reset();
  if (!layout_tick_ && (write_starts || configured)) {
    anchored_ = true;
    refused_ = false;
    possible_ = configured ? unheard : 0;  // the configuration read answered may be among the unheard
  }
  // A configuration block is read from its first register on, in requests of
  // 43 registers: the whole of it must come after the change.
  if (kind == Kind::config && h.first_register == limits::config_block_register)
    last_config_after_change_ = layout_tick_ && static_cast<int32_t>(h.tick - *layout_tick_) >= 0;
  have_last_ = true;
  last_sequence_ = h.sequence;
  last_kind_ = kind;
  before_last_tick_ = last_tick_;
  last_tick_ = h.tick;
  if (!Command(h)) ++possible_;
  if (!h.answered) {
    pending_ = h;
    return verdict;
  }
  Outcome(h, false);
  return verdict;
}

void FailureCount::Outcome(const pb::sim::HeardRequest& h, bool unanswered) {
  const bool unsure = unsure_next_;
  unsure_next_ = false;
  // The reply before carried this request's sequence byte: it may have ended well.
  if (unsure && !Command(h)) sure_ = 0;
  if (h.answered && h.spoiled == pb::sim::ReplyFault::kWrongSequence) {
    // Waited out. A reply numbered for the next request would be taken by
    // it as its own: the simulated stations number theirs half the range
    // away, but the count does not rely on that.
    if (!Command(h) && !unsure) ++sure_;
    unsure_next_ = true;
    return;
  }
  if (Command(h)) return;
  if (unanswered || (h.answered && Refused(h.spoiled))) {
    if (!unsure) ++sure_;
    return;
  }
  // Answered and passing the checks: a step may have ended well.
  sure_ = 0;
  if (h.markers_wrong) refused_ = true;
  // Not one served once the station spoke again: its wait began long before.
  if (!unanswered && !unsure && !h.after_silence && !h.markers_wrong && h.reply_latency_ticks == 0 &&
      h.spoiled == pb::sim::ReplyFault::kNone && h.function == pb::sim::function_read_block &&
      h.first_register < limits::config_block_register)
    good_read_ = h;
}

// A station surely lost, its driver waiting for the reply to a configuration
// read: the host sees it offline. The read may have reached the station late
// (the gate closed, a thread held back), so that its wait ends that much
// sooner; where the bus, the grants or the hold were in the way it is not
// judged.
void ChaosRunner::CheckLostOffline(StationState& s, const std::string& state, uint32_t t) {
  if (state == "offline" || !s.failures.LostAndWaiting()) return;
  Settle(s);  // a reply served since may have brought it back
  const std::optional<uint32_t> tick = s.failures.LostAndWaiting();
  if (!tick) return;
  const uint32_t heard = *tick - start_tick_;
  if (static_cast<int32_t>(t - heard) < 0) return;
  const uint32_t from = heard > limits::reply_wait_ms ? heard - limits::reply_wait_ms : 0;
  if (Excused(global_excuses_, from, t)) return;
  // The read may have waited this long before it reached the station: its
  // wait ends that much sooner.
  uint32_t lag = 2 * (limits::card_pass_ms + plan_.card.bus_cycle_ms) + host_cycle_ms + ClosedMs(from, heard) +
                 preemptions_.HeldMs(card_thread_context, StationThreadContext(EntryOf(s)), from, t);
  if (real_time_) lag = RealTimeBound(lag);
  if (t - heard + lag + exchange_ms_ >= limits::reply_wait_ms) return;
  Fail(t, invariant::failure_counts,
       Format("SLAVE%d (StartPort %d) is %s, but nine failed steps lost it and its configuration read heard at %s "
              "has had no reply",
              s.slave + 1, s.plan->start_port, state.c_str(), FormatMs(heard).c_str()));
}

void ChaosRunner::CheckFailureCounts(StationState& s) {
  // The first request's wait would have run out one reply wait after it was
  // placed. Placed long before it was heard, it would have reached the
  // station sooner unless something held it back in the last stretch before:
  // the bus, the grants or the hold (not judged), the gate closed or the
  // threads held back (the lag). In real time nothing is sure enough.
  const FailureCount::EndedEarly ended_early = [&](uint32_t first_tick, uint32_t next_tick) {
    if (real_time_) return false;
    constexpr uint32_t stretch = limits::reply_wait_ms / 4;
    const uint32_t t0 = first_tick - start_tick_, t1 = next_tick - start_tick_;
    const uint32_t from = t0 > stretch ? t0 - stretch : 0;
    if (static_cast<int32_t>(t1 - t0) < 0 || Excused(global_excuses_, from, t1)) return false;
    const uint32_t lag = 2 * (limits::card_pass_ms + plan_.card.bus_cycle_ms) + host_cycle_ms + ClosedMs(from, t0) +
                         preemptions_.HeldMs(card_thread_context, StationThreadContext(EntryOf(s)), from, t1);
    return lag < stretch && t1 - t0 + lag + exchange_ms_ < limits::reply_wait_ms;
  };
  for (const pb::sim::HeardRequest& h : s.heard) {
    if (Command(h) && !h.after_silence) s.command_frames.push_back(h.tick - start_tick_);
    const std::optional<std::string> verdict = s.failures.Heard(h, ended_early);
    if (verdict)
      Fail(h.tick - start_tick_, invariant::failure_counts,
           Format("SLAVE%d (StartPort %d): ", s.slave + 1, s.plan->start_port) + *verdict);
    if (const std::optional<uint32_t> after = s.failures.FlagSetAfter())
      ExpectFaultFlag(s, *after - start_tick_, h.tick - start_tick_,
                      s.failures.SureFailures() >= failures_to_loss ? "lost at its ninth failed step in a row"
                                                                    : "unconfigured from cyclic (an input block refused, or lost)");
  }
}

}  // namespace pbsim::chaos_run
