// What a chaos run keeps of the plant as it goes: the values each point has
// held over time, the intervals that excuse a station, and per slave its
// plates, bounds, faults and what the host last saw of it.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/ProfibusDrv.h"
#include "sim/cc_station.h"
#include "sim/plate_slave.h"
#include "tools/pbsim/chaos/chaos_bounds.h"
#include "tools/pbsim/chaos/chaos_failure_counts.h"
#include "tools/pbsim/chaos/chaos_link_watch.h"
#include "tools/pbsim/chaos/chaos_plan.h"

namespace pbsim::chaos_run {

inline constexpr int inputs_read_per_cycle = 24;
inline constexpr size_t failures_kept = 20;
inline constexpr uint32_t card_start_limit_ms = 120'000;  // after the faults heal

enum Kind { ai = 0, di = 1, ao = 2, do_ = 3 };
inline const char* KindName(int kind) { return kind == ai ? "ai" : kind == di ? "di" : kind == ao ? "ao" : "do"; }

inline uint16_t Address(int station, int plate, int point) {
  return static_cast<uint16_t>((station & 0xF) << 12 | (plate & 0xF) << 8 | (point & 0xFF));
}
std::string AddressText(int station, int plate, int kind, int point);

// A plant input over time: each value from when the plant held it, and
// from when it was sent (the first bus cycle, or input-block reply, that
// carried it); and every value it ever sent, for the question whether a
// value came from it at all.
inline constexpr uint32_t not_sent = UINT32_MAX;
struct HeldValue {
  uint32_t from_ms = 0;
  int32_t value = 0;
  uint32_t sent_ms = not_sent;
};
class History {
 public:
  // The plant holds value from t on; sent already: the image starts zeroed.
  void Hold(uint32_t t, int32_t value, bool sent = false);
  // The value held now went out at t (the first time counts).
  void Sent(uint32_t t);
  bool Unsent() const { return held_.empty() || held_.back().sent_ms == not_sent; }

  // Whether a value that matches was sent at all.
  template <typename Match>
  bool EverSent(Match match) const {
    for (int32_t v : sent_values_)
      if (match(v)) return true;
    return false;
  }
  bool EverSent(int32_t value) const { return std::binary_search(sent_values_.begin(), sent_values_.end(), value); }
  // Whether a value that matches was held at some time in [lo, hi] and sent.
  template <typename Match>
  bool SentDuring(uint32_t lo, uint32_t hi, Match match) const {
    auto i = std::upper_bound(held_.begin(), held_.end(), lo, [](uint32_t t, const HeldValue& h) { return t < h.from_ms; });
    if (i != held_.begin()) --i;  // the value held at lo
    for (; i != held_.end() && i->from_ms <= hi; ++i)
      if (i->sent_ms != not_sent && match(i->value)) return true;
    return false;
  }

 private:
  std::vector<HeldValue> held_;     // in time order
  std::vector<int32_t> sent_values_;  // sorted, each once
};

// The host status record as one look at it: each field the driver's
// threads may change read once, relaxed, as they write them.
HostStatusBlock Look(const HostStatusBlock& record);

// A store the host made and the driver took: the value, when it returned,
// and the order of its call's begin and end among the host's calls (a call
// of the second host thread lies inside one of the first's). Not sure: the
// driver may have taken it or not (result 0xFF: a faulted plate takes the
// value, a station in the middle of a change does not).
struct HostStore {
  uint32_t end_ms = 0;
  int32_t value = 0;
  uint64_t begin = 0, end = 0;
  bool sure = true;
};
using Stores = std::vector<HostStore>;

// Of the sure stores that had returned by by_ms, the latest begin; 0 for
// none. A store whose call ended before that begin is superseded: once the
// driver has had its time, the output holds a value of a store that ends later.
uint64_t LatestBegin(const Stores& stores, uint32_t by_ms);

struct Interval {
  uint32_t from = 0, to = 0;  // to UINT32_MAX: still open
};

// The start of the run of (tail-extended) intervals that covers t; t itself
// when none does.
uint32_t ExcusedSince(std::vector<Interval> intervals, uint32_t tail, uint32_t t);

// One plate of a station as the plant has known it.
struct PlateLife {
  int uid = 0;
  pb::sim::CcPlate plate;
  uint32_t born_ms = 0, died_ms = UINT32_MAX;
  std::vector<uint16_t> ai;     // current input values
  std::vector<uint16_t> words;  // current digital-input words
};

struct StationState {
  int slave = 0;  // INI section index
  const ChaosStation* plan = nullptr;
  pb::sim::CcStationModel* model = nullptr;
  StationBounds bounds;
  size_t layout = 0;
  std::vector<int> current;  // uids in slot order
  std::vector<PlateLife> plates;  // every plate ever, by uid
  std::vector<Interval> excuses;
  bool dead = false;  // silent for good, or never on the bus
  uint32_t applied_blocks = 0;
  size_t commands_seen = 0;
  // Host side of the command interface: every value a store that returned 0
  // may have left in the parameters and in the trigger, and the stores that
  // may have requested a command: exactly 1 while the trigger may have held
  // 0 (not only the command steps': an output step into a plate slave at the
  // address reaches the command point whenever that slave does not answer).
  uint8_t trigger = 0;  // as the command steps left it
  std::set<int> params_a{0}, params_b{0};
  std::set<uint8_t> triggers{0};
  int commands_requested = 0;
  std::vector<Interval> requests;  // the calls that may have requested one, in order
  size_t requests_matched = 0;     // taken by the commands heard so far
  std::vector<uint32_t> command_frames;  // when the station first heard each command frame
  size_t command_frames_seen = 0;
  // Applied fault knobs.
  bool silent = false;
  pb::sim::ReplyFault reply = pb::sim::ReplyFault::kNone;
  uint8_t reply_function = 0;
  uint32_t latency = 0;
  pb::sim::InputMarkerFault markers = pb::sim::InputMarkerFault::kNone;
  std::string seen = "offline";  // as GetPlInfo tells it
  int seen_identity = 0;
  uint32_t online_since = UINT32_MAX;  // seen configured without a break since then
  // The input of each register of the input block in the current layout,
  // and the requests heard since the run last looked.
  std::vector<History*> input_owners;
  std::vector<pb::sim::HeardRequest> heard;
  FailureCount failures;  // the driver's count of failed steps, as the hardware bounds it
  std::optional<pb::sim::HeardRequest> unanswered;  // the last request heard, while it has no reply
  std::vector<pb::sim::ReplyOut> replies;  // the replies put out since the run last looked
  LinkWatch link;
};

struct PlateSlaveState {
  int slave = 0;
  const ChaosPlateSlave* plan = nullptr;
  pb::sim::PlateSlaveModel* model = nullptr;
  std::vector<uint16_t> ai;
  std::vector<bool> di;
  uint32_t output_cycles = 0;
  uint32_t input_cycles = 0;          // bus cycles the run has seen
  std::vector<History*> unsent;       // inputs changed since then
  std::vector<pb::sim::PlateOutputChange> output_changes;
};

}  // namespace pbsim::chaos_run
