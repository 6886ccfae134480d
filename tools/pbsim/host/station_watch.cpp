#include "tools/pbsim/host/station_watch.h"

#include "tools/pbsim/driver/limits.h"

namespace pbsim {

namespace {

std::string SpoiledText(pb::sim::ReplyFault fault) {
  switch (fault) {
    case pb::sim::ReplyFault::kBadCrc:
    case pb::sim::ReplyFault::kBadCrcLow: return "its reply carries a wrong CRC";
    case pb::sim::ReplyFault::kWrongAddress: return "its reply carries the wrong link address";
    case pb::sim::ReplyFault::kWrongFunction: return "its reply carries an error function code";
    case pb::sim::ReplyFault::kWrongSequence: return "its reply carries the wrong sequence byte";
    case pb::sim::ReplyFault::kNone: break;
  }
  return "";
}

// A wrong sequence byte is never taken for the reply: the driver waits it out.
bool WaitsOut(pb::sim::ReplyFault fault) { return fault == pb::sim::ReplyFault::kWrongSequence; }

const std::string not_heard = "it did not reach the station";

// Bus cycles this close follow the card thread's passes: a request is then on
// the card by the cycle before the one that hears it.
constexpr uint32_t dense_cycles_ms = 2 * limits::card_pass_ms;

// A request reaches the station within a card pass or two of being placed.
constexpr int32_t heard_slack_ms = 20;

bool BlockRequest(uint8_t function) {
  return function == pb::sim::function_read_block || function == pb::sim::function_write_block;
}

const char* BandName(int band) {
  static const char* const names[] = {"offline", "configuring", "online", "failing", "lost"};
  return names[band];
}

bool Continues(const pb::sim::HeardRequest& next, const pb::sim::HeardRequest& step) {
  return next.function == step.function &&
         next.first_register == static_cast<uint16_t>(step.first_register + limits::registers_per_request_max);
}

}  // namespace

const char* HostStateName(HostState state) {
  switch (state) {
    case HostState::offline: return "offline";
    case HostState::unconfigured: return "unconfigured";
    case HostState::online: return "online";
  }
  return "offline";
}

void StationWatch::Look(uint32_t t, const std::vector<pb::sim::HeardRequest>& heard,
                        const std::vector<pb::sim::ReplyOut>& out, std::optional<uint64_t> sent, uint32_t t0_tick,
                        const Obstacles& obstacles) {
  const std::string& why_not = !obstacles.requests.empty() ? obstacles.requests
                               : !obstacles.replies.empty() ? obstacles.replies
                                                            : not_heard;
  // In the order the bus cycles made them; at one cycle the station hears
  // before it puts out a reply.
  heard_unplaced_ = 0;
  std::size_t i = 0, j = 0;
  while (i < heard.size() || j < out.size()) {
    if (i < heard.size() && (j == out.size() || static_cast<int32_t>(heard[i].tick - out[j].tick) <= 0)) {
      Heard(t, heard[i++], t0_tick, obstacles);
      continue;
    }
    const pb::sim::ReplyOut& r = out[j++];
    if (!open_ || open_->heard.tick != r.request_tick || open_->reply_ms || !open_->heard.answered) continue;
    open_->reply_ms = r.tick - t0_tick;
    if (static_cast<int32_t>(*open_->reply_ms - obstacles.replies_after_ms) > 0) open_->blocked = obstacles.replies;
    ReplyWent(*open_);
  }
  // The block requests the driver placed since the last cycle (its
  // RequestCount) that the station has not heard yet; the first of them
  // once the request before it ended, at once.
  uint64_t fresh = sent ? *sent : 0;
  fresh -= std::min<uint64_t>(fresh, heard_unplaced_);
  for (uint64_t k = 0; k < fresh; ++k) {
    const bool after_last = k == 0 && last_end_ms_ && static_cast<int32_t>(*last_end_ms_ - last_look_ms_) > 0 &&
                            static_cast<int32_t>(*last_end_ms_ - t) <= 0;
    // The driver has one request out at a time: one it placed before and
    // the station never heard has failed.
    for (Placement& p : placements_)
      if (!p.failing) NotHeard(p, why_not);
    if (after_last)
      placements_.push_back({*last_end_ms_, *last_end_ms_, false});
    else
      placements_.push_back({t, last_look_ms_ + 1, false});
  }
  last_look_ms_ = t;
  // Nor heard within its wait: failed.
  for (Placement& p : placements_)
    if (!p.failing && static_cast<int32_t>(t - (p.placed_ms + limits::reply_wait_ms)) > heard_slack_ms)
      NotHeard(p, why_not);
  if (obstacles.requests.empty()) return;
  // The requests placed that cannot reach the station: each waits its 2000 ms in vain.
  for (Placement& p : placements_) {
    if (p.failing) continue;
    NotHeard(p, obstacles.requests);
  }
}

// A request placed but not heard: it fails when its wait runs out, unless
// it reaches the station within it.
void StationWatch::NotHeard(Placement& p, const std::string& cause) {
  // The driver placed it once it was done with the one it heard last.
  if (open_) DecideByNext(p.placed_ms);
  Flush();
  step_may_go_on_.reset();  // a step with it in has failed
  pending_.push_back({p.placed_ms + limits::reply_wait_ms, cause, true});
  last_end_ms_ = p.placed_ms + limits::reply_wait_ms;
  p.failing = true;
}

void StationWatch::Heard(uint32_t t, const pb::sim::HeardRequest& h, uint32_t t0_tick, const Obstacles& obstacles) {
  (void)t;
  // Heard while the station was silent, served once it spoke again: the
  // same request; when its wait is over, a reply the driver no longer takes.
  if (h.after_silence) {
    if (open_ && !open_->heard.answered) open_->heard = h;
    return;
  }
  const uint32_t at = h.tick - t0_tick;
  // When the driver placed it: by the pass that carried it to the card and
  // after the pass before, where the card's bus cycles follow its passes;
  // and within the host cycle its RequestCount told of it.
  std::optional<uint32_t> placed_by, placed_after;
  if (h.tick - h.cycle_before_tick <= dense_cycles_ms) {
    placed_by = h.cycle_before_tick - t0_tick;
    if (h.cycle_before_tick - h.second_cycle_before_tick <= dense_cycles_ms)
      placed_after = h.second_cycle_before_tick - t0_tick;
  }
  // Which of the driver's requests this is, by its sequence byte: the
  // driver's requests since the one heard last that it passes went nowhere.
  const int steps = static_cast<uint8_t>(h.sequence - last_sequence_);
  last_sequence_ = h.sequence;
  const bool block = BlockRequest(h.function);
  std::size_t before = static_cast<std::size_t>(std::max(0, steps - 1));
  before = std::min(before, placements_.size() - (block && !placements_.empty() ? 1 : 0));
  for (std::size_t k = 0; k < before; ++k) {
    if (!placements_.front().failing) NotHeard(placements_.front(), not_heard);
    placements_.pop_front();
  }
  if (block && placements_.empty()) ++heard_unplaced_;  // placed in this host cycle
  if (block && !placements_.empty()) {
    const Placement p = placements_.front();
    placements_.pop_front();
    // Heard after its wait was over (the card kept it through an outage): a
    // reply the driver no longer takes.
    if (static_cast<int32_t>(at - (p.placed_ms + limits::reply_wait_ms)) > heard_slack_ms) {
      if (!p.failing) {
        Placement late = p;
        NotHeard(late, not_heard);
      }
      return;
    }
    // Placed while it could not reach the station, heard now inside its wait:
    // its failure is not to be.
    if (p.failing)
      for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        if (it->unheard && it->due_ms == p.placed_ms + limits::reply_wait_ms) {
          pending_.erase(std::next(it).base());
          break;
        }
    if (!placed_by || static_cast<int32_t>(p.placed_ms - *placed_by) < 0) placed_by = p.placed_ms;
    if (!placed_after || static_cast<int32_t>(p.earliest_ms - *placed_after) > 0) placed_after = p.earliest_ms;
  }
  if (!placed_by) placed_by = at;
  if (!placed_after || static_cast<int32_t>(*placed_by - *placed_after) < 0) placed_after = placed_by;
  if (h.function == pb::sim::function_read_block && h.first_register == limits::input_base_register) {
    pass_started_ = true;
    pass_tick_ms_ = at;
  }
  // The driver placed this request once it was done with the one before.
  if (open_) DecideByNext(*placed_by);
  Flush();
  if (step_may_go_on_) {
    if (!Continues(h, *step_may_go_on_)) StepDone(*step_may_go_on_, step_taken_ms_);
    step_may_go_on_.reset();
  }
  open_ = Open{h, at, *placed_by, *placed_after, std::nullopt, "", obstacles.no_reply.empty() ? "no reply" : obstacles.no_reply};
  // A reply with the wrong sequence byte never wakes the driver: it waits its wait out.
  if (h.answered && WaitsOut(h.spoiled)) {
    Failed(*open_, open_->placed_by + limits::reply_wait_ms, SpoiledText(h.spoiled));
    open_.reset();
  }
}

void StationWatch::ReplyWent(const Open& open) {
  const uint32_t r = *open.reply_ms;
  if (!open.blocked.empty()) {
    Failed(open, open.placed_by + limits::reply_wait_ms, open.blocked);
  } else if (static_cast<int32_t>(r - (open.placed_after + limits::reply_wait_ms)) < 0) {
    // Within the wait, however late in its pass the driver placed the request.
    if (open.heard.spoiled != pb::sim::ReplyFault::kNone)
      Failed(open, r, SpoiledText(open.heard.spoiled));
    else
      Accepted(open);
  } else if (static_cast<int32_t>(r - (open.placed_by + limits::reply_wait_ms)) >= 0) {
    Failed(open, open.placed_by + limits::reply_wait_ms, "its reply comes after the driver's 2000 ms wait");
  } else {
    return;  // at the wait's end: the driver's next request tells
  }
  open_.reset();
}

void StationWatch::DecideByNext(uint32_t next_placed_by) {
  const Open open = *open_;
  open_.reset();
  const bool taken = open.reply_ms && static_cast<int32_t>(*open.reply_ms - next_placed_by) < 0;
  if (!open.heard.answered)
    Failed(open, open.placed_by + limits::reply_wait_ms, open.no_reply);
  else if (!taken)
    Failed(open, open.placed_by + limits::reply_wait_ms, "its reply comes after the driver's 2000 ms wait");
  else if (!open.blocked.empty())
    Failed(open, open.placed_by + limits::reply_wait_ms, open.blocked);
  else if (open.heard.spoiled != pb::sim::ReplyFault::kNone)
    Failed(open, *open.reply_ms, SpoiledText(open.heard.spoiled));
  else
    Accepted(open);
}

// A station command counts neither as a failure nor as a success.
void StationWatch::Failed(const Open& open, uint32_t due_ms, const std::string& cause) {
  last_end_ms_ = due_ms;
  if (!BlockRequest(open.heard.function)) return;
  step_may_go_on_.reset();
  pending_.push_back({due_ms, cause, false});
}

void StationWatch::Accepted(const Open& open) {
  last_end_ms_ = *open.reply_ms;
  if (!BlockRequest(open.heard.function)) return;
  // A request of the most registers a request moves may have a next one in its step.
  if (open.heard.registers == limits::registers_per_request_max) {
    step_may_go_on_ = open.heard;
    step_taken_ms_ = *open.reply_ms;
    return;
  }
  StepDone(open.heard, *open.reply_ms);
}

void StationWatch::StepDone(const pb::sim::HeardRequest& last, uint32_t taken_ms) {
  Flush();
  // An input block read with wrong markers unconfigures the station and leaves the count.
  if (last.markers_wrong) return;
  // The driver unpacks the inputs of a whole input block (below the configuration block).
  if (last.function == pb::sim::function_read_block && last.first_register < limits::config_block_register)
    inputs_read_ms_ = taken_ms;
  Good();
}

void StationWatch::Settle(uint32_t t) {
  // No reply within the wait: it has run out, whenever in its pass the
  // driver placed the request.
  if (open_ && !open_->reply_ms && static_cast<int32_t>(t - (open_->placed_by + limits::reply_wait_ms)) >= 0) {
    std::string cause = open_->no_reply;
    if (open_->heard.answered)
      cause = open_->heard.reply_latency_ticks >= limits::reply_wait_ms || obstacles_.requests.empty()
                  ? "its reply comes after the driver's 2000 ms wait"
                  : obstacles_.requests;
    Failed(*open_, open_->placed_by + limits::reply_wait_ms, cause);
    open_.reset();
  }
  while (!pending_.empty() && static_cast<int32_t>(t - pending_.front().due_ms) >= 0) {
    Fail(pending_.front().cause);
    pending_.pop_front();
  }
  Band(t);
}

void StationWatch::Lost(uint32_t t) {
  (void)t;
  // The loss is the driver's ninth failure in a row: whatever of it is still
  // waited for has failed.
  while (streak_ < failures_to_loss && !pending_.empty()) {
    Fail(pending_.front().cause);
    pending_.pop_front();
  }
  if (streak_ < failures_to_loss && open_) {
    const Open open = *open_;
    open_.reset();
    const std::size_t before = pending_.size();
    Failed(open, open.at, open.heard.answered ? "its reply comes after the driver's 2000 ms wait" : open.no_reply);
    if (pending_.size() > before) {
      Fail(pending_.back().cause);
      pending_.pop_back();
    }
  }
}

void StationWatch::Flush() {
  while (!pending_.empty()) {
    Fail(pending_.front().cause);
    pending_.pop_front();
  }
}

void StationWatch::State(uint32_t t, HostState host_state, bool lost) {
  // A configuration read that is answered clears the driver's count.
  if (host_state_ == HostState::offline && host_state != HostState::offline) Restart();
  host_state_ = host_state;
  lost_ = lost;
  if (host_state != HostState::online) last_not_online_ms_ = t;
  Band(t);
}

void StationWatch::Fail(const std::string& cause) {
  ++streak_;
  last_cause_ = cause;
  if (streak_ >= failures_to_loss) repeated_loss_ = true;
  if (streak_ > failures_to_loss) return;  // the loss itself says the rest
  std::string text = name_ + " failing: " + std::to_string(streak_) + " of " + std::to_string(failures_to_loss);
  if (cause != said_cause_) text += " (" + cause + ")";
  said_cause_ = cause;
  events_.push_back(text);
}

void StationWatch::Good() {
  if (streak_ > 0 && streak_ < failures_to_loss)
    events_.push_back(name_ + " answers again after " + std::to_string(streak_) +
                      (streak_ == 1 ? " failed request" : " failed requests"));
  streak_ = 0;
  said_cause_.clear();
}

void StationWatch::Restart() {
  streak_ = 0;
  said_cause_.clear();
}

void StationWatch::PassCycle(uint16_t cycle_ms) {
  pass_started_ = false;
  if (host_state_ != HostState::online) return;
  // The pass measured began cycle_ms before the hardware heard its first
  // request; one that began before the station was configured spans the
  // configuration (or the loss before it).
  const int64_t began = static_cast<int64_t>(pass_tick_ms_) - cycle_ms;
  if (began <= static_cast<int64_t>(last_not_online_ms_)) return;
  cycles_.push_back({pass_tick_ms_, cycle_ms});
}

std::vector<std::string> StationWatch::TakeEvents() {
  std::vector<std::string> taken;
  taken.swap(events_);
  repeated_loss_ = false;
  return taken;
}

void StationWatch::NewBand(uint32_t t, BandKind band) {
  last_band_ = band;
  const char* name = BandName(static_cast<int>(band));
  if (!spans_.empty() && spans_.back().from_ms == t) {
    spans_.back().state = name;
    if (spans_.size() >= 2 && spans_[spans_.size() - 2].state == name) spans_.pop_back();
    return;
  }
  spans_.push_back({t, name});
}

}  // namespace pbsim
