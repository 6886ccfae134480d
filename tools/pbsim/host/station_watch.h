// What the tool learns about one CC station from the host interface and from
// its simulated hardware: its state over time as bands, its failures counted
// as the driver counts them ("failing 4 of 9"), and its cycle times with the
// samples that span a configuration or a loss left out.
//
// The driver counts one failure per step that fails (a configuration read, an
// input-block read, an output-block write, each of one request or more, ended
// by its first failed request) and clears the count at every step that
// succeeds; a station command counts neither way, and an input block read
// with wrong markers leaves the count as it is. A request fails when its
// reply does not reach the driver within its 2000 ms wait, or fails a check.
// The hardware tells when the station heard each request and when its reply
// went out into the card; whether that was within the wait follows from the
// card thread's passes: a reply out at a pass is taken in that same pass, and
// the driver places its next request at once, so a reply was taken exactly
// when it went out before the pass that carried the next request to the card.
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

// Why the requests of one host cycle cannot all reach the station or their
// replies the driver; each empty when nothing stands in the way.
struct Obstacles {
  std::string requests;  // no request reaches the card or the station (gate closed, bus down, ...)
  std::string replies;   // no reply reaches the driver (the card does not grant its input area, ...)
  uint32_t replies_after_ms = 0;  // ... put out after this ms
  std::string no_reply;  // what keeps a heard request unanswered (a silent station)
};

class StationWatch {
 public:
  explicit StationWatch(std::string name) : name_(std::move(name)) {}

  // One host cycle's requests and replies. heard: the requests the station's
  // hardware heard; out: the replies it put out; sent: block requests the
  // driver counted since the last cycle (nullopt when its diagnostics cannot
  // be read).
  void Requests(uint32_t t, const std::vector<pb::sim::HeardRequest>& heard,
                const std::vector<pb::sim::ReplyOut>& out, std::optional<uint64_t> sent, uint32_t t0_tick,
                const Obstacles& obstacles) {
    obstacles_ = obstacles;
    // Most host cycles bring nothing to look at.
    if (heard.empty() && out.empty() && (!sent || *sent == 0) && obstacles.requests.empty() &&
        obstacles.replies.empty())
      return;
    Look(t, heard, out, sent, t0_tick, obstacles);
  }
  // Failures whose reply wait has run out by t count now.
  void Settle(uint32_t t);
  // The host sees the station lost (offline after having been online or
  // configuring): the driver's ninth failure in a row, told before State.
  void Lost(uint32_t t);
  // The state the host sees; lost: offline after having been online.
  void State(uint32_t t, HostState host_state, bool lost);
  // A CycleTime read from the station's diagnostics at t.
  void Cycle(uint32_t t, uint16_t cycle_ms) {
    (void)t;
    if (pass_started_) PassCycle(cycle_ms);
  }

  int Failures() const { return streak_; }
  // When the driver last took an input block of the station: its input
  // values are as old as that (nothing when it never took one).
  std::optional<uint32_t> InputsReadMs() const { return inputs_read_ms_; }
  const std::string& LastCause() const { return last_cause_; }
  // Events since the last call ("station 3 failing: 4 of 9 (no reply ...)").
  std::vector<std::string> TakeEvents();
  bool HasEvents() const { return !events_.empty(); }
  // Whether this cycle's failures repeated the loss actions (which set the fault flag).
  bool RepeatedLoss() const { return repeated_loss_; }
  const std::vector<StateSpan>& Spans() const { return spans_; }
  const std::vector<CycleSample>& Cycles() const { return cycles_; }

 private:
  // A failure that counts once its reply wait has run out.
  struct Pending {
    uint32_t due_ms = 0;
    std::string cause;
    bool unheard = false;  // of a request the station never heard (counted from the driver's requests)
  };
  // The station's last request, until the driver's fate of it is known.
  struct Open {
    pb::sim::HeardRequest heard;
    uint32_t at = 0;            // heard, ms since InitIODB
    uint32_t placed_by = 0;     // the driver placed it at this ms or before ...
    uint32_t placed_after = 0;  // ... and at this ms or after
    std::optional<uint32_t> reply_ms;
    std::string blocked;  // the reply could not reach the driver when it went out
    std::string no_reply;
  };
  enum class BandKind { offline, configuring, online, failing, lost };
  void Look(uint32_t t, const std::vector<pb::sim::HeardRequest>& heard, const std::vector<pb::sim::ReplyOut>& out,
            std::optional<uint64_t> sent, uint32_t t0_tick, const Obstacles& obstacles);
  void Heard(uint32_t t, const pb::sim::HeardRequest& h, uint32_t t0_tick, const Obstacles& obstacles);
  void ReplyWent(const Open& open);
  void DecideByNext(uint32_t next_placed_by);
  void Failed(const Open& open, uint32_t due_ms, const std::string& cause);
  void Accepted(const Open& open);
  void StepDone(const pb::sim::HeardRequest& last, uint32_t taken_ms);
  void Flush();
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
  std::optional<Open> open_;
  Obstacles obstacles_;  // of the last host cycle
  // The block requests the driver placed (its RequestCount) that the
  // station has not heard yet.
  struct Placement {
    uint32_t placed_ms = 0;    // at this ms or before ...
    uint32_t earliest_ms = 0;  // ... and at this ms or after
    bool failing = false;      // its failure is pending: it could not reach the station
  };
  void NotHeard(Placement& p, const std::string& cause);
  std::deque<Placement> placements_;
  // Of the request heard last; the driver's first frame to a station carries 1.
  uint8_t last_sequence_ = 0;
  std::optional<uint32_t> last_end_ms_;  // when the driver was done with the last request heard
  uint32_t last_look_ms_ = 0;
  uint64_t heard_unplaced_ = 0;  // block requests heard in this host cycle before their count came
  // An accepted request of 43 registers: its step is done unless the next
  // request goes on with it.
  std::optional<pb::sim::HeardRequest> step_may_go_on_;
  uint32_t step_taken_ms_ = 0;  // when its reply reached the driver
  std::optional<uint32_t> inputs_read_ms_;
  std::vector<std::string> events_;
  bool repeated_loss_ = false;
  HostState host_state_ = HostState::offline;
  bool lost_ = false;
  bool pass_started_ = false;        // a cyclic pass began since the last cycle sample
  uint32_t pass_tick_ms_ = 0;        // when the hardware heard its first request
  uint32_t last_not_online_ms_ = 0;  // last time the host saw it anything but online
  std::vector<StateSpan> spans_;
  BandKind last_band_ = BandKind::offline;  // of spans_.back(), when there is one
  std::vector<CycleSample> cycles_;
};

}  // namespace pbsim
