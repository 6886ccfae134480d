// Handshakes (chaos_invariants.h): the card thread asks for a process-data
// area at most 9 times per exchange, a millisecond apart, and takes the
// area at the first attempt the card grants it. As the simulated card saw
// it, an attempt is a write of HostFlags that asks for an area followed by
// a poll of DeviceFlags. A handshake that got its area goes on at once (the
// bus read inside the exchange, the data, the end step); one given up went
// through exactly 9 attempts. A hold of the card thread between two steps
// grows the pause it may take; where it leaves open whether a handshake
// ended or went on, that handshake is not judged.
#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

using pb::sim::FlagEvent;

namespace {

constexpr int attempts_max = limits::handshake_attempts_max;

}  // namespace

void ChaosRunner::NoteHandshakeStep(const FlagEvent& e, uint32_t t) {
  CardWatch& w = card_watch_;
  const bool begin = e.kind == FlagEvent::host_flags_write && (e.value & pb::sim::card_request_bit) != 0;
  const bool poll = e.kind == FlagEvent::device_flags_read && w.begun;
  if (poll) {
    w.begun = false;
    ++w.attempts;
    w.attempt_tick = e.tick;
    if (w.attempts == attempts_max + 1 && w.attempts_sure && !w.handshakes_failed) {
      w.handshakes_failed = true;
      Fail(t, invariant::handshakes,
           Format("the card thread asked for an area a %dth time at %s, after %d attempts the card refused",
                  attempts_max + 1, FormatMs(e.tick).c_str(), attempts_max));
    }
    return;
  }
  if (begin) {
    w.stepped = true;
    // An exchange only follows a second look that found the bus running.
    if (plan_.check_offline != 0 && w.sure && w.have_read && !w.passes_failed && (w.read_first || !w.read_up)) {
      w.passes_failed = true;
      Fail(t, invariant::card_passes,
           Format("the card thread asked for an area at %s after %s at %s", FormatMs(e.tick).c_str(),
                  !w.read_up ? "a look that found the bus down" : "only one look that found the bus running",
                  FormatMs(w.read_tick).c_str()));
    }
    // An exchange: the next read of BusStatus begins a pass, the bus found
    // running before, BusOffline cleared.
    if (!w.sure) {
      // It may have been set and cleared unseen meanwhile: a change now.
      w.offline = false;
      w.offline_since = e.tick;
      w.masks_updated_since = false;
      w.offline_sure = true;
      w.good_sure = false;
    }
    w.sure = true;
    w.have_read = false;
    w.was_down = false;
  }
  if (w.attempts > 0 && !(begin && w.begun)) {
    // The step after an attempt: the next attempt a pause later, or what
    // ends the handshake: at once if the area was granted, the next
    // handshake at once or the next pass later if it was given up.
    const uint32_t gap = e.tick - w.attempt_tick, held = CardHeldMs(w.attempt_tick, e.tick);
    // A hold between the two steps may hide a pause or stand for one.
    enum { goes_on, granted, given_up, unsure } end;
    const uint32_t pause = limits::handshake_pause_ms, pass = limits::card_pass_ms;
    if (gap == 0)
      end = begin ? given_up : granted;
    else if (gap <= held)
      end = unsure;
    else if (begin && gap <= pause + held)
      end = gap < pass ? goes_on : unsure;
    else
      end = gap >= pass ? given_up : unsure;
    if (end == goes_on) {
      w.begun = true;
      return;
    }
    if (end == given_up && w.attempts != attempts_max && w.attempts_sure && !w.handshakes_failed) {
      w.handshakes_failed = true;
      Fail(t, invariant::handshakes,
           Format("the card thread gave up an area after %d attempt%s, the last at %s (%s at %s)", w.attempts,
                  w.attempts == 1 ? "" : "s", FormatMs(w.attempt_tick).c_str(),
                  begin ? "asked again" : "its next step", FormatMs(e.tick).c_str()));
    }
    w.attempts = 0;
    // After a hold that leaves it open, what follows may be the same handshake.
    w.attempts_sure = end != unsure;
  }
  if (begin) w.begun = true;
}

}  // namespace pbsim::chaos_run
