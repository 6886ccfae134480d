// The output gate (chaos_invariants.h): the card thread writes the output
// area only while the host status record lets outputs out (offset 19 bit 4
// set, offset 33 bits 7 and 5 clear), and tests that on every pass. Held
// against the record as the host wrote it and saw it, and against the writes
// the card's output area received and the requests the stations heard: while
// the gate is closed, nothing after the pass that was under way; once it is
// open, writes on every pass while nothing holds the card back.
#include <algorithm>

#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

namespace {

bool GateClosed(const HostStatusBlock& record) {
  return (LoadRelaxed(record.fault_flags) & output_block_mask) != 0 ||
         (LoadRelaxed(record.io_flags) & outputs_allowed_bit) == 0;
}

}  // namespace

// One pass of the card thread: the gate is tested before the output
// handshake, whose tries take up to 9 ms, and a request written goes out at
// the next bus cycle.
uint32_t ChaosRunner::CardPassMs() const {
  return limits::card_pass_ms + limits::handshake_attempts_max * limits::handshake_pause_ms + plan_.card.bus_cycle_ms;
}

// The gate as the record stands at t: only the host opens it, at the start
// of its cycle; the driver closes it by setting the fault flag at any time,
// seen here at the next look.
void ChaosRunner::WatchGate(uint32_t t) {
  // The card's faults as the host's cycle applied them, which may be later
  // than their windows say when the host was held: until the look that
  // finds them gone.
  const bool faulted = bus_down_ || input_polls_ != 0 || output_polls_ != 0;
  if (faulted || gate_.card_faulted) gate_.card_faults_ms = t + host_cycle_ms;
  gate_.card_faulted = faulted;
  const bool closed = GateClosed(status_);
  if (closed == gate_.closed) return;
  gate_.closed = closed;
  gate_.since_ms = t;
  gate_.failed = false;
}

void ChaosRunner::CheckOutputGate(uint32_t t) {
  // The checks before this one call the driver, whose threads may run on
  // meanwhile: the look is as of now.
  t = std::max(t, Now());
  WatchGate(t);
  const auto [writes, tick] = hw_.Card().OutputWrites();
  const bool written = writes != gate_.writes;
  gate_.writes = writes;
  if (written) {
    gate_.last_write_ms = tick - start_tick_;
    gate_.any_write = true;
  }
  if (!card_running_ || gate_.failed) return;
  const uint32_t since = gate_.since_ms;
  uint32_t bound = CardPassMs();
  if (preemptions_.On()) bound += preemptions_.HeldMs(card_thread_context, since, t);
  if (real_time_) bound = RealTimeBound(bound);
  // The bus, the card's grants and the host's hold hold the card back; a
  // bus back, or a grant after long refusals, carries what was written
  // before: a station may hear that late, and the writes pause meanwhile.
  // Judged once a pass that finds the bus down and the settling pause are
  // behind as well.
  // A card thread held meanwhile sees the bus back that much later.
  uint32_t tail = limits::bus_down_pause_ms + limits::bus_settle_pause_ms + bound;
  if (preemptions_.On()) {
    const uint32_t reach = tail + 2 * plan_.DelayMaxMs();
    tail += preemptions_.HeldMs(card_thread_context, t - std::min(t, reach), t);
  }
  auto excused = [&](uint32_t at) {
    return at <= gate_.card_faults_ms + tail || Covers(global_excuses_, tail, at);
  };
  if (gate_.closed) {
    const HostStatusBlock record = Look(status_);
    const std::string gate = Format("offset 19 = 0x%02X, offset 33 = 0x%02X since %s", LoadRelaxed(record.io_flags),
                                    LoadRelaxed(record.fault_flags), FormatMs(since).c_str());
    if (written && gate_.last_write_ms > since + bound) {
      gate_.failed = true;
      Fail(t, invariant::output_gate,
           Format("the output area was written at %s with the gate closed (%s)", FormatMs(gate_.last_write_ms).c_str(),
                  gate.c_str()));
    } else if (gate_.last_heard_ms > since + bound && !excused(gate_.last_heard_ms)) {
      gate_.failed = true;
      Fail(t, invariant::output_gate,
           Format("a station heard a new request at %s with the gate closed (%s)", FormatMs(gate_.last_heard_ms).c_str(),
                  gate.c_str()));
    }
    return;
  }
  // Open: once there is anything to write (a plate slave's outputs, a
  // station's request, which stays in the image), it is written on every pass.
  if (!gate_.any_write || since + bound >= t || gate_.last_write_ms + bound >= t || excused(t)) return;
  gate_.failed = true;
  Fail(t, invariant::output_gate,
       Format("the gate is open since %s, but the output area was last written at %s", FormatMs(since).c_str(),
              FormatMs(gate_.last_write_ms).c_str()));
}

}  // namespace pbsim::chaos_run
