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
  // The host's SwitchToXXXX calls: from its start (the mode stored) to its
  // return, the board's writes of the mode among the watchdog's.
  struct Switch {
    uint32_t from = 0, to = 0;
    uint8_t mode = 0;
  };
  std::vector<Switch> switches;
  bool value_failed = false;
};

struct GateWatch {
  bool closed = false;
  uint32_t since_ms = 0;  // closed, or open, since
  uint64_t writes = 0;    // writes into the card's output area as of the last look
  uint32_t last_write_ms = 0;
  bool any_write = false;
  uint32_t last_heard_ms = 0;  // the last request a station heard, of those looked at
  uint32_t card_faults_ms = 0;  // the bus down, or the card's grants late, until about then
  bool card_faulted = false;    // as of the last look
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

// The card thread's steps as the simulated card saw them (chaos_card_passes.cpp,
// chaos_handshakes.cpp): its reads of BusStatus, its polls of DeviceFlags and
// its writes of HostFlags.
struct CardWatch {
  // Bus supervision. The last supervision read of BusStatus, and whether it
  // was a pass's first (else the second, after the bus was seen running).
  bool sure = true;  // what follows is known: no hold of the card thread made it ambiguous
  bool have_read = false;
  uint32_t read_tick = 0;
  bool read_up = false, read_first = true;
  bool stepped = false;   // a handshake step since that read
  bool was_down = false;  // the driver's bus-was-down flag, as the reads imply
  // The last flag step of any kind, and whether it was a handshake's poll.
  bool have_last = false;
  uint32_t last_tick = 0;
  bool last_poll = false;
  // Handshakes: attempts (a HostFlags write asking for an area, then a poll)
  // of the one under way, and whether it can be judged.
  bool begun = false;  // a HostFlags write asking for an area awaits its poll
  int attempts = 0;
  uint32_t attempt_tick = 0;
  bool attempts_sure = true;
  bool passes_failed = false, handshakes_failed = false;
  // BusOffline as the card thread's reads decide it: the last-good tick
  // (sure: no hold between that read and the tick taken), the changes
  // (set at a pass's first read, cleared just before the second), and the
  // last pass's first read, before which the card thread updates the masks.
  uint32_t last_good = 0;
  bool good_sure = true;
  bool offline = false, offline_sure = true;
  uint32_t offline_since = 0;  // the last change, or 0
  uint32_t masks_updated = 0;
  bool masks_updated_since = false;  // a first read came after the last change
};

}  // namespace pbsim::chaos_run
