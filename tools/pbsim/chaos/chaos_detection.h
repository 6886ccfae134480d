// What the families that judge what the driver must do, and when, keep from
// one look to the next: the host's heartbeat and the watchdog writes the
// board received (chaos_watchdog.cpp), the output gate as the host record
// showed it and the writes the card's output area took (chaos_output_gate.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/pbsim/chaos/chaos_state.h"

namespace pbsim::chaos_run {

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

}  // namespace pbsim::chaos_run
