#include "tools/pbsim/host/station_watch.h"

#include "tools/pbsim/driver/limits.h"

namespace pbsim {

namespace {

std::string SpoiledText(pb::sim::ReplyFault fault) {
  switch (fault) {
    case pb::sim::ReplyFault::kBadCrc: return "its reply carries a wrong CRC";
    case pb::sim::ReplyFault::kWrongAddress: return "its reply carries the wrong link address";
    case pb::sim::ReplyFault::kWrongFunction: return "its reply carries an error function code";
    case pb::sim::ReplyFault::kWrongSequence: return "its reply carries the wrong sequence byte";
    case pb::sim::ReplyFault::kNone: break;
  }
  return "";
}

// A wrong sequence byte is never taken for the reply: the driver waits it out.
bool WaitsOut(pb::sim::ReplyFault fault) { return fault == pb::sim::ReplyFault::kWrongSequence; }

// A request reaches the station within a card pass or two of being placed.
constexpr int32_t heard_slack_ms = 20;

bool BlockRequest(uint8_t function) {
  return function == pb::sim::function_read_block || function == pb::sim::function_write_block;
}

const char* BandName(int band) {
  static const char* const names[] = {"offline", "configuring", "online", "failing", "lost"};
  return names[band];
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

void StationWatch::Look(uint32_t t, const std::vector<pb::sim::HeardRequest>& heard, std::optional<uint64_t> sent,
                        uint32_t t0_tick, const std::string& unreachable, const std::string& no_reply) {
  uint64_t heard_blocks = 0;
  for (const pb::sim::HeardRequest& h : heard) {
    if (!BlockRequest(h.function)) continue;
    ++heard_blocks;
    const uint32_t at = h.tick - t0_tick;
    if (h.function == pb::sim::function_read_block && h.first_register == limits::input_base_register) {
      pass_started_ = true;
      pass_tick_ms_ = at;
    }
    // A request still inside its wait when this one was heard was this one,
    // held up on its way; earlier ones have failed.
    while (!pending_.empty() && static_cast<int32_t>(pending_.back().due_ms - at) > heard_slack_ms) pending_.pop_back();
    Settle(t, true);
    if (!h.answered || h.after_silence) {
      pending_.push_back({at + limits::reply_wait_ms, no_reply.empty() ? "no reply" : no_reply});
    } else if (h.spoiled != pb::sim::ReplyFault::kNone) {
      pending_.push_back({WaitsOut(h.spoiled) ? at + limits::reply_wait_ms : at, SpoiledText(h.spoiled)});
    } else if (h.reply_latency_ticks >= limits::reply_wait_ms) {
      pending_.push_back({at + limits::reply_wait_ms, "its reply comes after the driver's 2000 ms wait"});
    } else if (!unreachable.empty()) {
      pending_.push_back({at + limits::reply_wait_ms, unreachable});  // answered, but the reply has no way back
    } else {
      Good();
      last_good_ms_ = at;
    }
  }
  if (unreachable.empty()) return;
  // The request answered last is still waited for when its reply had no way back.
  if (last_good_ms_ && pending_.empty() && (!sent || *sent == 0) && t - *last_good_ms_ < limits::reply_wait_ms)
    pending_.push_back({*last_good_ms_ + limits::reply_wait_ms, unreachable});
  last_good_ms_.reset();
  // Requests the station never heard.
  for (uint64_t i = heard_blocks; sent && i < *sent; ++i) {
    Settle(t, true);
    pending_.push_back({t + limits::reply_wait_ms, unreachable});
  }
}

void StationWatch::SettleDue(uint32_t t, bool all) {
  while (!pending_.empty() && (all || static_cast<int32_t>(t - pending_.front().due_ms) >= 0)) {
    Fail(pending_.front().cause);
    pending_.pop_front();
  }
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
  pending_.clear();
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
