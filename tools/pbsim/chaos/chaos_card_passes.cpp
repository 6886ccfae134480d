// Card passes (chaos_invariants.h): the card thread's supervision of the bus
// as the simulated card saw it, by its reads of BusStatus. A pass begins
// with one read; one that finds the bus down is followed by nothing but the
// next pass's read, 100 ms later; one that finds it running after the bus
// was down waits the settling pause before its second read, and only a
// second read that finds it running lets the exchange follow. In virtual
// time these pauses are exact, grown only by the time the card thread was
// held back between the two reads.
#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

using pb::sim::FlagEvent;

// In real time the system holds the card thread unseen and a tick may pass
// between two of its port accesses, so its steps cannot be told apart by
// their ticks: these families judge virtual-time runs only (the card keeps
// no record of the steps in real time).
void ChaosRunner::CheckCardSteps(uint32_t t) {
  if (real_time_) return;
  CardWatch& w = card_watch_;
  for (const FlagEvent& e : hw_.Card().TakeFlagEvents()) {
    const uint32_t gap = w.have_last ? e.tick - w.last_tick : 0;
    // Only a poll in a handshake: the start-up polls DeviceFlags too.
    const bool after_poll = w.have_last && w.last_poll;
    const bool poll = e.kind == FlagEvent::device_flags_read && w.begun;
    NoteHandshakeStep(e, t);
    if (e.kind == FlagEvent::bus_status_read) {
      // The read inside an exchange follows its granting poll at once; a
      // pass's first read comes a pass pause after the last poll.
      if (after_poll && gap < limits::card_pass_ms) {
        // inside an exchange
      } else if (after_poll && gap > 0 && CardHeldMs(w.last_tick, e.tick) > 0) {
        w.sure = false;  // either, held back
      } else {
        NoteSupervisionRead(e.tick, (e.value & pb::sim::card_bus_running_bit) != 0, t);
      }
    }
    w.have_last = true;
    w.last_tick = e.tick;
    w.last_poll = poll;
  }
}

void ChaosRunner::NoteSupervisionRead(uint32_t tick, bool up, uint32_t t) {
  CardWatch& w = card_watch_;
  const bool second = w.have_read && w.read_up && w.read_first && !w.stepped;
  if (w.sure && w.have_read && !w.passes_failed) {
    // The pause since the read before: after a down pass's read its 100 ms;
    // after a second read that found the bus down, none; after a first
    // read that found it running, the settling pause if it had been down.
    uint32_t pause = 0;
    const char* what = nullptr;
    if (!w.read_up) {
      pause = w.read_first ? limits::bus_down_pause_ms : 0;
      what = w.read_first ? "a pass that found the bus down" : "a second look that found the bus down";
    } else if (second) {
      pause = w.was_down ? limits::bus_settle_pause_ms : 0;
      what = w.was_down ? "the first look that found the bus running again" : "a first look that found the bus running";
    }
    if (what != nullptr) {
      const uint32_t gap = tick - w.read_tick, held = CardHeldMs(w.read_tick, tick);
      if (gap < pause || gap > pause + held) {
        w.passes_failed = true;
        Fail(t, invariant::card_passes,
             Format("BusStatus was read at %s after %s at %s: %u ms later, not %u ms (the card thread held back %u ms)",
                    FormatMs(tick).c_str(), what, FormatMs(w.read_tick).c_str(), gap, pause, held));
      }
    }
  }
  NoteBusOffline(tick, up, second);
  // A pass's first read that finds the bus down sets the bus-was-down flag;
  // one that finds it running clears it after the settling pause, before
  // the second read (kept here until that read is judged).
  if (!second && !up) w.was_down = true;
  if (second) w.was_down = false;
  w.have_read = true;
  w.read_tick = tick;
  w.read_up = up;
  w.read_first = !second;
  w.stepped = false;
}

// BusOffline is set by a first read that finds the bus down more than
// "OffLineDelay" after the last good tick (taken right after a second read
// that found it running), and cleared just before every second read.
void ChaosRunner::NoteBusOffline(uint32_t tick, bool up, bool second) {
  CardWatch& w = card_watch_;
  auto change = [&](bool offline, bool sure) {
    if (offline != w.offline) {
      w.offline = offline;
      w.offline_since = tick;
      w.masks_updated_since = false;
    }
    w.offline_sure = sure;
  };
  if (!w.sure) {
    w.offline_sure = w.good_sure = false;
    return;
  }
  if (!second) {
    w.masks_updated = tick;
    w.masks_updated_since = true;
    if (up) return;
    // The tick is taken after the read: a hold between makes it later.
    const uint32_t held = CardHeldMs(tick, tick);
    const bool over = tick - w.last_good > plan_.offline_delay_ms;
    const bool over_late = tick + held - w.last_good > plan_.offline_delay_ms;
    if (w.good_sure && over == over_late)
      change(over || w.offline, w.offline_sure);
    else
      change(over || w.offline, false);
    return;
  }
  change(false, true);
  if (up) {
    w.last_good = tick;
    w.good_sure = CardHeldMs(tick, tick) == 0;
  }
}

}  // namespace pbsim::chaos_run
