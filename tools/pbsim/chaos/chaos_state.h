// What a chaos run keeps of the plant as it goes: the values each point has
// held over time, the intervals that excuse a station, and per slave its
// plates, bounds, faults and what the host last saw of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/cc_station.h"
#include "sim/plate_slave.h"
#include "tools/pbsim/chaos/chaos_bounds.h"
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

// A value over time: (from_ms, value), in time order.
using History = std::vector<std::pair<uint32_t, int32_t>>;

// Whether the history holds value at some time in [lo, hi].
bool HeldDuring(const History& h, uint32_t lo, uint32_t hi, int32_t value);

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
  // Host side of the command interface.
  uint8_t trigger = 0;
  std::set<int> params_a{0}, params_b{0};
  int commands_requested = 0;
  // Applied fault knobs.
  bool silent = false;
  pb::sim::ReplyFault reply = pb::sim::ReplyFault::kNone;
  uint8_t reply_function = 0;
  uint32_t latency = 0;
  pb::sim::InputMarkerFault markers = pb::sim::InputMarkerFault::kNone;
  std::string seen = "offline";  // as GetPlInfo tells it
  int seen_identity = 0;
};

struct PlateSlaveState {
  int slave = 0;
  const ChaosPlateSlave* plan = nullptr;
  pb::sim::PlateSlaveModel* model = nullptr;
  std::vector<uint16_t> ai;
  std::vector<bool> di;
  uint32_t output_cycles = 0;
};

}  // namespace pbsim::chaos_run
