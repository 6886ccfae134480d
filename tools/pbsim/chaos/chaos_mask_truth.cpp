// Mask truth (chaos_invariants.h): the bit of a station number in both
// online masks says what the plant and the host's view of the stations make
// of it. The first station of the table that covers the number decides its
// part: one never on the bus is never online, one silent for good is offline
// for good once told so, a healthy one told configured is online; a plate
// slave at the number adds to that while the bus counts as running, which
// it stops doing once it has been down for "OffLineDelay" and does again
// after the settling pause. Judged only where the answer is sure, within a
// pass of whoever keeps the masks (the card thread while it supervises the
// bus, else the plate thread, which does not while the host holds).
#include <algorithm>

#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

namespace {

// Station numbers that own a bit.
constexpr int masked_first = 1, masked_last = 16;

}  // namespace

// After each look at GetPlInfo's answer (taken when the call returned).
void ChaosRunner::WatchStationStates(uint32_t t) {
  MaskWatch& w = mask_watch_;
  if (w.not_offline_since.size() != stations_.size()) {
    w.not_offline_since.assign(stations_.size(), UINT32_MAX);
    w.offline_since.assign(stations_.size(), UINT32_MAX);
    w.gone_ms.assign(stations_.size(), UINT32_MAX);
  }
  for (size_t i = 0; i < stations_.size(); ++i) {
    uint32_t& since = stations_[i].seen == "offline" ? w.offline_since[i] : w.not_offline_since[i];
    (stations_[i].seen == "offline" ? w.not_offline_since[i] : w.offline_since[i]) = UINT32_MAX;
    if (since == UINT32_MAX) since = t;
  }
}

// After the host's cycle applied the plan's faults: the bus's spans, and
// when a station went silent for good.
void ChaosRunner::WatchPlant(uint32_t t) {
  MaskWatch& w = mask_watch_;
  if (bus_down_ != w.down) {
    w.down = bus_down_;
    if (bus_down_)
      w.bus_down.push_back({t, UINT32_MAX});
    else
      w.bus_down.back().to = t;
  }
  if (w.gone_ms.size() != stations_.size()) WatchStationStates(t);
  // Silent for good: a silence that began before is not that one.
  auto for_good = [&](const StationState& s) {
    for (const ChaosFaultWindow& f : plan_.faults)
      if (f.fault == ChaosFault::silent_for_good && f.station >= 0 &&
          &plan_.stations[static_cast<size_t>(f.station)] == s.plan && t >= f.from_ms)
        return true;
    return false;
  };
  for (size_t i = 0; i < stations_.size(); ++i)
    if (stations_[i].dead && stations_[i].silent && w.gone_ms[i] == UINT32_MAX && for_good(stations_[i]))
      w.gone_ms[i] = t;
}

// Whether BusOffline surely stands set (on) or clear (off) at t, as the
// masks show it: set at the first pass that finds the bus down more than
// "OffLineDelay" after the last good one, cleared after the settling pause
// once it runs again; the masks follow at the pass after.
ChaosRunner::Truth ChaosRunner::BusOfflineAt(uint32_t t) const {
  if (plan_.check_offline == 0) return Truth::off;  // never set without supervision
  const std::vector<Interval>& downs = mask_watch_.bus_down;
  if (downs.empty()) return Truth::off;
  const Interval& last = downs.back();
  const uint32_t from = last.to == UINT32_MAX ? last.from : last.to;
  uint32_t bound = 2 * (CardPassMs() + limits::bus_down_pause_ms);
  if (preemptions_.On()) bound += preemptions_.HeldMs(card_thread_context, from, t);
  if (last.to == UINT32_MAX) {
    bound += plan_.offline_delay_ms + 1;  // more than the delay, in whole ms
    if (real_time_) bound = RealTimeBound(bound);
    return t >= from + bound ? Truth::on : Truth::unknown;
  }
  bound += limits::bus_settle_pause_ms;
  if (real_time_) bound = RealTimeBound(bound);
  return t >= from + bound ? Truth::off : Truth::unknown;
}

// The part of the first station that covers the number.
ChaosRunner::Truth ChaosRunner::StationPartAt(int number, uint32_t t, uint32_t bound) const {
  const StationState* c = nullptr;
  for (const StationState& s : stations_)
    if (c == nullptr && s.plan->start_port <= number && number < s.plan->start_port + 2) c = &s;
  if (c == nullptr || c->model == nullptr) return Truth::off;  // nothing, or never on the bus: never answers
  const MaskWatch& w = mask_watch_;
  const size_t i = static_cast<size_t>(EntryOf(*c));
  // Silent for good: a reply wait after it went silent, every request has
  // failed; told offline after that, it stays offline.
  const uint32_t gone = w.gone_ms[i], offline = w.offline_since[i];
  if (gone != UINT32_MAX && offline != UINT32_MAX && offline >= gone + limits::reply_wait_ms + plan_.DelayMaxMs() &&
      offline + bound <= t)
    return Truth::off;
  // Healthy: no fault of its own, of the card or the host, and the gate
  // open, for as long as it needs to come back; told configured meanwhile.
  const uint32_t online = w.not_offline_since[i];
  if (online != UINT32_MAX && online + bound <= t && !Excused(*c, c->bounds.liveness_ms, t))
    return Truth::on;
  return Truth::unknown;
}

// A pass of whoever keeps the masks; 0 where none is sure to come: without
// supervision the plate thread keeps them, but not while the host holds nor
// in its first 20 passes after.
uint32_t ChaosRunner::MaskUpdateMs(uint32_t t) const {
  const uint32_t reach = 2 * plan_.DelayMaxMs() + limits::bus_down_pause_ms;
  uint32_t bound = 0;
  if (plan_.check_offline != 0) {
    bound = CardPassMs() + limits::bus_down_pause_ms;
    if (preemptions_.On()) bound += preemptions_.HeldMs(card_thread_context, t - std::min(t, reach), t);
  } else {
    bound = PlateMaskPassMs(t, t - std::min(t, reach));
  }
  return real_time_ ? RealTimeBound(bound) : bound;
}

// The plate thread's pass in which it surely updates the masks, grown by
// its holds since `from`; 0 while it does not: while the host holds nor in
// its first 20 passes after.
uint32_t ChaosRunner::PlateMaskPassMs(uint32_t t, uint32_t from) const {
  const uint32_t reach = 2 * plan_.DelayMaxMs() + limits::bus_down_pause_ms;
  const uint32_t warm = limits::plate_hold_pass_ms + (limits::heartbeat_stalls_max + 2) * PlatePassMs(t);
  const uint32_t since = t - std::min(t, warm + reach);
  for (const Interval& h : watchdog_.holds)
    if (h.to >= since) return 0;
  if (t < card_running_ms_ + warm) return 0;
  uint32_t bound = PlatePassMs(t);
  if (preemptions_.On()) bound += preemptions_.HeldMs(plate_thread_context, from, t);
  return bound;
}

// In virtual time with supervision: BusOffline as the card's reads decided
// it, as the masks must show it at t: the new value once a write of the
// masks surely followed the change, the card thread's before its next
// pass's first read or the plate thread's within a pass while it keeps
// them; not sure between, nor where a library thread was held across the
// change (it may write what it saw before).
ChaosRunner::Truth ChaosRunner::ExactBusOfflineAt(uint32_t t) const {
  const CardWatch& w = card_watch_;
  if (!w.offline_sure) return Truth::unknown;
  const uint32_t c = w.offline_since;
  if (preemptions_.On() && preemptions_.LibraryThreadHeld(c, c)) return Truth::unknown;
  // A plate slave counts once the plate thread has surely refreshed it.
  if (!w.offline) {
    const uint32_t warm = (limits::heartbeat_stalls_max + 2) * PlatePassMs(t) +
                          (preemptions_.On() ? preemptions_.HeldMs(plate_thread_context, card_running_ms_, t) : 0);
    if (PlateMaskPassMs(t, c) == 0 || t < card_running_ms_ + warm) return Truth::unknown;
  }
  const Truth value = w.offline ? Truth::on : Truth::off;
  if (w.masks_updated_since) return value;
  const uint32_t plate = PlateMaskPassMs(t, c);
  if (plate != 0 && t >= c + plate) return value;
  return Truth::unknown;
}

void ChaosRunner::CheckMaskTruth(uint32_t t) {
  t = std::max(t, Now());  // the checks before this one call the driver
  if (!card_running_ || mask_watch_.gone_ms.size() != stations_.size()) return;
  // A library thread held between its look at a station and its write may
  // leave the bit it writes wrong until it looks again.
  if (!real_time_ && preemptions_.LibraryThreadHeld(t, t)) return;
  const uint32_t bound = MaskUpdateMs(t);
  if (bound == 0) return;
  const HostStatusBlock record = Look(status_);
  const uint16_t a = LoadRelaxed(record.online_mask_a), b = LoadRelaxed(record.online_mask_b);
  const Truth bus_offline = !real_time_ && plan_.check_offline != 0 ? ExactBusOfflineAt(t) : BusOfflineAt(t);
  const int first = std::max<int>(plan_.first_station, masked_first), last = std::min<int>(plan_.last_station, masked_last);
  bool wrong = false;
  std::string why;
  for (int s = first; s <= last && !wrong; ++s) {
    const bool slave_here = std::any_of(plate_slaves_.begin(), plate_slaves_.end(),
                                        [&](const PlateSlaveState& p) { return p.plan->station_no == s; });
    const Truth slave = !slave_here ? Truth::off : bus_offline == Truth::on ? Truth::off
                                                 : bus_offline == Truth::off ? Truth::on : Truth::unknown;
    const Truth station = slave == Truth::on ? Truth::unknown : StationPartAt(s, t, bound);
    const Truth expected = slave == Truth::on || station == Truth::on ? Truth::on
                           : slave == Truth::off && station == Truth::off ? Truth::off
                                                                          : Truth::unknown;
    if (expected == Truth::unknown) continue;
    const uint16_t bit = static_cast<uint16_t>(1u << (s - 1));
    const bool want = expected == Truth::on;
    if (((a & bit) != 0) == want && ((b & bit) != 0) == want) continue;
    wrong = true;
    why = Format("station %d should be %s (%s), but masks A 0x%04X and B 0x%04X say otherwise", s,
                 want ? "online" : "offline",
                 slave == Truth::on    ? "a plate slave serves it and the bus runs"
                 : station == Truth::on ? "its first covering station is configured and healthy"
                 : slave_here          ? "the bus is offline and no configured station covers it"
                                       : "no station that covers it is configured",
                 a, b);
  }
  if (!wrong) {
    mask_watch_.wrong_since = UINT32_MAX;
    return;
  }
  // In real time the system holds threads unseen: wrong for longer than the slack.
  if (real_time_) {
    if (mask_watch_.wrong_since == UINT32_MAX) mask_watch_.wrong_since = t;
    if (t - mask_watch_.wrong_since <= real_time_slack_ms) return;
  }
  Fail(t, invariant::mask_truth, why);
}

}  // namespace pbsim::chaos_run
