// The failure counts invariant's model of one station's link (chaos_invariants.h):
// the driver's count of failed steps, bounded from both sides by what the
// station's hardware heard, in the order of the requests' sequence bytes.
//
// A request the station answered with a reply that fails a check (CRC,
// link address, function code), or heard and never answered, surely ended
// its step as a failure; so did one it never heard, unless it was a station
// command, which counts neither way. A reply that passes the checks may
// have ended a step well, or a wrong sequence byte may be taken for the
// next request's reply: either breaks the run of sure failures. Nine sure
// failures in a row lose the station, so the next request is a configuration
// read.
//
// The other way: a write of the output block follows only a good input
// block, the first cyclic request only an answered configuration read, and
// a request after an input block read answered well and ended before its
// wait only a good block: so the count was 0 just before either. From there every request but a
// command may have failed; a station lost to its count (a configuration
// read after cyclic requests, no input block with wrong markers and no
// change of the plant's layout between) must have had nine of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/cc_station.h"

namespace pbsim::chaos_run {

class FailureCount {
 public:
  // Whether a request heard at the first tick, the next one at the second,
  // surely ended before its reply wait could have run out (nothing held it
  // back on its way to the station for long).
  using EndedEarly = std::function<bool(uint32_t, uint32_t)>;
  // The next request the station heard (TakeHeardRequests order); a text
  // when the driver lost the station too early or went on too long.
  std::optional<std::string> Heard(const pb::sim::HeardRequest& h, const EndedEarly& ended_early = nullptr);
  // The plant changed the station's layout or its markers at this tick: an
  // input block read across it may be refused for its markers, without a
  // failure.
  void MarkersMayChange(uint32_t tick);
  int SureFailures() const { return sure_; }
  // The tick at which the station heard a configuration read, unanswered so
  // far, after nine failed steps that surely lost it: the driver holds it
  // offline at least while it waits for that reply.
  std::optional<uint32_t> LostAndWaiting() const { return lost_read_tick_; }
  // Whether the request last heard shows that the driver set the fault flag
  // before it placed that request: the station lost (nine sure failures
  // before it), or unconfigured from cyclic (a configuration read after a
  // cyclic request: an input block refused as invalid, or a loss). The
  // driver decided on the request it had placed last, which may have
  // reached the station after its wait ran out, but which it placed only
  // after the station heard the one before: that one's tick.
  std::optional<uint32_t> FlagSetAfter() const { return flag_set_after_; }

 private:
  enum class Kind { config, cyclic };
  void Outcome(const pb::sim::HeardRequest& h, bool unanswered);

  bool have_last_ = false;
  uint8_t last_sequence_ = 0;
  Kind last_kind_ = Kind::config;
  // A request heard while the station was silent: served later (its record
  // again, after the silence) or never.
  std::optional<pb::sim::HeardRequest> pending_;
  int sure_ = 0;             // sure failures in a row
  bool unsure_next_ = false;  // the last reply's sequence byte was the next request's
  bool anchored_ = false;     // the count was 0 at a request heard since
  int possible_ = 0;          // requests since then that may have failed
  bool refused_ = false;      // an input block with wrong markers heard since
  std::optional<uint32_t> layout_tick_;  // a change of layout not yet followed by a configuration
  bool last_config_after_change_ = false;  // the last configuration read was heard after it
  std::optional<uint32_t> lost_read_tick_;
  std::optional<uint32_t> flag_set_after_;
  uint32_t last_tick_ = 0, before_last_tick_ = 0;
  // The last request, when it was the end of an input block read answered
  // at once and passing the checks: if it ended before its wait, the count
  // was 0 after it.
  std::optional<pb::sim::HeardRequest> good_read_;
};

}  // namespace pbsim::chaos_run
