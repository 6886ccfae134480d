// What the tool learns about one CC station from the host interface and from
// its simulated hardware: its state over time as bands, its failing requests
// as the driver counts them ("failing 4 of 9"), and its cycle times with the
// samples that span a configuration or a loss left out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/cc_station.h"

namespace pbsim {

// The driver loses a station at its ninth failure in a row.
inline constexpr int failures_to_loss = 9;

// A station's state as the host's station list gives it.
enum class HostState { offline, unconfigured, online };
const char* HostStateName(HostState state);  // "offline", "unconfigured", "online"

struct StateSpan {
  uint32_t from_ms = 0;
  std::string state;  // offline, configuring, online, failing, lost
};

struct CycleSample {
  uint32_t t_ms = 0;
  uint16_t cycle_ms = 0;
};

class StationWatch {
 public:
  explicit StationWatch(std::string name) : name_(std::move(name)) {}

  // Requests of one host cycle. heard: what the station's hardware heard;
  // sent: block requests the driver counted since the last cycle (nullopt when
  // its diagnostics cannot be read); unreachable: why no request can reach the
  // station or its reply the driver right now (empty when they can);
  // no_reply: what keeps a heard request unanswered.
  void Requests(uint32_t t, const std::vector<pb::sim::HeardRequest>& heard, std::optional<uint64_t> sent,
                uint32_t t0_tick, const std::string& unreachable, const std::string& no_reply) {
    // Most host cycles bring nothing to look at.
    if (heard.empty() && unreachable.empty()) return;
    Look(t, heard, sent, t0_tick, unreachable, no_reply);
  }
  // Failures whose reply wait has run out by t count now (all: every failure
  // still waited for).
  void Settle(uint32_t t, bool all) {
    if (!pending_.empty() && (all || static_cast<int32_t>(t - pending_.front().due_ms) >= 0)) SettleDue(t, all);
    Band(t);
  }
  // The state the host sees; lost: offline after having been online.
  void State(uint32_t t, HostState host_state, bool lost) {
    // A configuration read that is answered clears the driver's count.
    if (host_state_ == HostState::offline && host_state != HostState::offline) Restart();
    host_state_ = host_state;
    lost_ = lost;
    if (host_state != HostState::online) last_not_online_ms_ = t;
    Band(t);
  }
  // A CycleTime read from the station's diagnostics at t.
  void Cycle(uint32_t t, uint16_t cycle_ms) {
    (void)t;
    if (pass_started_) PassCycle(cycle_ms);
  }

  int Failures() const { return streak_; }
  const std::string& LastCause() const { return last_cause_; }
  // Events since the last call ("station 3 failing: 4 of 9 (no reply ...)").
  std::vector<std::string> TakeEvents();
  bool HasEvents() const { return !events_.empty(); }
  // Whether this cycle's failures repeated the loss actions (which set the fault flag).
  bool RepeatedLoss() const { return repeated_loss_; }
  const std::vector<StateSpan>& Spans() const { return spans_; }
  const std::vector<CycleSample>& Cycles() const { return cycles_; }

 private:
  struct Pending {
    uint32_t due_ms = 0;
    std::string cause;
  };
  enum class BandKind { offline, configuring, online, failing, lost };
  void Look(uint32_t t, const std::vector<pb::sim::HeardRequest>& heard, std::optional<uint64_t> sent,
            uint32_t t0_tick, const std::string& unreachable, const std::string& no_reply);
  void SettleDue(uint32_t t, bool all);
  void Restart();
  void PassCycle(uint16_t cycle_ms);
  void Fail(const std::string& cause);
  void Good();
  // Opens a band of the state when it differs from the last one's.
  void Band(uint32_t t) {
    BandKind band;
    if (host_state_ == HostState::online)
      band = streak_ > 0 ? BandKind::failing : BandKind::online;
    else if (host_state_ == HostState::unconfigured)
      band = BandKind::configuring;
    else
      band = lost_ ? BandKind::lost : BandKind::offline;
    if (spans_.empty() || last_band_ != band) NewBand(t, band);
  }
  void NewBand(uint32_t t, BandKind band);

  std::string name_;
  int streak_ = 0;
  std::string last_cause_;
  std::string said_cause_;
  std::deque<Pending> pending_;
  std::optional<uint32_t> last_good_ms_;  // when the last request answered well was heard
  std::vector<std::string> events_;
  bool repeated_loss_ = false;
  HostState host_state_ = HostState::offline;
  bool lost_ = false;
  bool pass_started_ = false;       // a cyclic pass began since the last cycle sample
  uint32_t pass_tick_ms_ = 0;       // when the hardware heard its first request
  uint32_t last_not_online_ms_ = 0;  // last time the host saw it anything but online
  std::vector<StateSpan> spans_;
  BandKind last_band_ = BandKind::offline;  // of spans_.back(), when there is one
  std::vector<CycleSample> cycles_;
};

}  // namespace pbsim
