// What the families that judge what the driver must do, and when, keep from
// one look to the next: the host's heartbeat and the watchdog writes the
// board received (chaos_watchdog.cpp), the output gate as the host record
// showed it and the writes the card's output area took (chaos_output_gate.cpp),
// the bus as the host's cycles applied it and each station's online state as
// GetPlInfo told it (chaos_mask_truth.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/pbsim/chaos/chaos_state.h"

namespace pbsim::chaos_run {

// Whether an interval, its end grown by tail, covers t (one still open: from its start on).
inline bool Covers(const std::vector<Interval>& intervals, uint32_t tail, uint32_t t) {
  for (const Interval& i : intervals)
    if (i.from <= t && (i.to == UINT32_MAX || i.to + tail >= t)) return true;
  return false;
}

struct WatchdogWatch {
  std::vector<uint32_t> beats{0};  // when the host's heartbeat moved; 0 stands for its value at load
  std::vector<Interval> holds;     // the hold byte set, as the host wrote it
  bool holding = false;
  size_t writes_seen = 0;              // redundancy-port writes looked at
  uint32_t last_write_ms = UINT32_MAX;  // the last watchdog write since the heartbeat last moved
  bool late_failed = false;             // this stall has failed already
};

struct GateWatch {
  bool closed = false;
  uint32_t since_ms = 0;  // closed, or open, since
  uint64_t writes = 0;    // writes into the card's output area as of the last look
  uint32_t last_write_ms = 0;
  bool any_write = false;
  uint32_t last_heard_ms = 0;  // the last request a station heard, of those looked at
  uint32_t card_faults_ms = 0;  // the bus down, or the card's grants late, until about then
  bool failed = false;          // this closed or open span has failed already
};

struct MaskWatch {
  std::vector<Interval> bus_down;  // as the host's cycles applied it
  bool down = false;
  // Per station entry, from GetPlInfo's answers: since when it is told not
  // offline without a break (UINT32_MAX: told offline), and since when it
  // is told offline.
  std::vector<uint32_t> not_offline_since, offline_since;
  std::vector<uint32_t> gone_ms;      // per station entry: silent for good since (UINT32_MAX: not)
  uint32_t wrong_since = UINT32_MAX;  // real time: a wrong bit seen since
};

}  // namespace pbsim::chaos_run
