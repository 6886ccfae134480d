// The safety invariants, checked after every host cycle (chaos_invariants.h):
// the host status record and its masks here, and the commands and frames the
// simulated hardware saw; the inputs the host reads in chaos_inputs.cpp, the
// outputs the plates receive in chaos_outputs.cpp.
#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

uint32_t ChaosRunner::ExcusedSince(const std::vector<Interval>& own, uint32_t tail, uint32_t t) const {
  std::vector<Interval> all = global_excuses_;
  all.insert(all.end(), gate_excuses_.begin(), gate_excuses_.end());
  all.insert(all.end(), own.begin(), own.end());
  return chaos_run::ExcusedSince(std::move(all), tail, t);
}

bool ChaosRunner::OutputsSteady(const StationState& s, uint32_t t) const {
  std::vector<Interval> all = global_excuses_;
  all.insert(all.end(), s.excuses.begin(), s.excuses.end());
  if (chaos_run::ExcusedSince(std::move(all), s.bounds.liveness_ms, t) != t) return false;
  return chaos_run::ExcusedSince(gate_excuses_, limits::reply_wait_ms + s.bounds.delivery_ms, t) == t;
}

void ChaosRunner::Check(uint32_t t) {
  CheckStatusRecord(t);
  CheckFaultFlagSet(t);
  CheckInputs();
  CheckOutputs(t);
  CheckCommands(t);
  CheckFrames(t);
  CheckWatchdog(t);
  CheckOutputGate(t);
  CheckCardSteps(t);  // before mask truth, which follows what the card's reads decide
  CheckMaskTruth(t);
  CheckQueries(t);
}

void ChaosRunner::CheckStatusRecord(uint32_t t) {
  const HostStatusBlock now = Look(status_);
  if (LoadRelaxed(now.hold) != host_.hold) Fail(t, invariant::status_record, "the hold byte changed under the host");
  if (LoadRelaxed(now.heartbeat) != host_.heartbeat) Fail(t, invariant::status_record, "the heartbeat changed under the host");
  if (LoadRelaxed(now.redundancy_mode) != host_.redundancy_mode)
    Fail(t, invariant::status_record, "the redundancy mode changed but by the host's SwitchToXXXX");
  const uint8_t io = LoadRelaxed(now.io_flags), fault = LoadRelaxed(now.fault_flags);
  if ((io & outputs_allowed_bit) != (host_.io_flags & outputs_allowed_bit))
    Fail(t, invariant::status_record, "offset 19 bit 4 (the host's) changed");
  if ((fault & host_block_bit) != (host_.fault_flags & host_block_bit))
    Fail(t, invariant::status_record, "offset 33 bit 5 (the host's) changed");
  if ((io & ~(io_alive_bit | outputs_allowed_bit)) != 0 || (fault & ~(station_fault_bit | host_block_bit)) != 0)
    Fail(t, invariant::status_record, Format("bits nobody sets: offset 19 = 0x%02X, offset 33 = 0x%02X", io, fault));
  if ((host_.io_flags & io_alive_bit) && !(io & io_alive_bit)) Fail(t, invariant::status_record, "the driver cleared the alive bit");
  if ((host_.fault_flags & station_fault_bit) && !(fault & station_fault_bit))
    Fail(t, invariant::status_record, "the driver cleared the fault flag");
  if ((io & io_alive_bit) && !card_ran_) Fail(t, invariant::status_record, "I/O alive before the card ran");
  if ((fault & station_fault_bit) && !(host_.fault_flags & station_fault_bit)) {
    // Set afresh: some station must have a reason to be lost or invalid; a
    // station whose thread or the card thread was held back may have missed
    // its replies.
    bool reason = false;
    for (const StationState& s : stations_)
      reason = reason || s.dead || ExcusedSince(s.excuses, s.bounds.liveness_ms, t) != t ||
               preemptions_.HeldMs(card_thread_context, StationThreadContext(EntryOf(s)),
                                   t - std::min(t, s.bounds.liveness_ms), t) > 0;
    if (!reason) Fail(t, invariant::status_record, "fault flag set while every station was healthy");
  }
  const uint16_t a = LoadRelaxed(now.online_mask_a), b = LoadRelaxed(now.online_mask_b);
  // The driver changes the two masks one after the other: a thread held back
  // between the two may leave them apart for as long. In real time the OS
  // holds threads unseen: apart for longer than the slack is a failure.
  if (a == b) {
    masks_apart_since_ = UINT32_MAX;
  } else if (!preemptions_.LibraryThreadHeld(t, t)) {
    if (masks_apart_since_ == UINT32_MAX) masks_apart_since_ = t;
    if (!real_time_ || t - masks_apart_since_ > real_time_slack_ms)
      Fail(t, invariant::masks, Format("mask A 0x%04X differs from mask B 0x%04X", a, b));
  }
  for (int s = 1; s <= 16; ++s) {
    if (!(a >> (s - 1) & 1)) continue;
    bool known = s >= plan_.first_station && s <= plan_.last_station &&
                 (Covering(s) != nullptr || std::any_of(plate_slaves_.begin(), plate_slaves_.end(),
                                                         [&](const PlateSlaveState& p) { return p.plan->station_no == s; }));
    if (!known) Fail(t, invariant::masks, Format("station %d online in the masks, but nothing serves it", s));
  }
  host_ = now;
}

// Each command frame a station hears answers a request of its own: the
// host's call that may have requested it began before the station heard it
// first, and ended after the station's thread sent the frame before (a
// request it meets pending is taken by that one). That send lies within a
// reply wait, a card pass and the threads' holds before the station first
// heard it, or the next request would have taken its place. (A silent
// station serves the last frame it heard once it speaks again: the command
// it receives may be much later than the frame.)
void ChaosRunner::ExpectFaultFlag(const StationState& s, uint32_t after_ms, uint32_t due_ms, const char* why) {
  // The request heard then went out at the bus cycle before; in real time
  // the flag may show a little late.
  uint32_t early = plan_.card.bus_cycle_ms;
  if (real_time_) {
    early += real_time_slack_ms;
    due_ms += real_time_slack_ms;
  }
  flag_dues_.push_back({after_ms - std::min(after_ms, early), due_ms, s.slave, why});
}

// At the first look at or after each due time: some look since the driver's
// decision found the flag set (a look of the host that cleared it too).
void ChaosRunner::CheckFaultFlagSet(uint32_t t) {
  size_t kept = 0;
  for (const FlagDue& d : flag_dues_) {
    if (d.due > t) {
      flag_dues_[kept++] = d;
      continue;
    }
    const auto seen = std::lower_bound(flag_seen_set_.begin(), flag_seen_set_.end(), d.from);
    if (seen == flag_seen_set_.end() || *seen > t)
      Fail(t, invariant::status_record,
           Format("SLAVE%d was %s, its next request heard at %s, but the host did not see the fault flag set "
                  "since %s",
                  d.slave + 1, d.why, FormatMs(d.due).c_str(), FormatMs(d.from).c_str()));
  }
  flag_dues_.resize(kept);
  // Looks older than any decision still to come are of no more use.
  constexpr uint32_t kept_ms = 60'000;
  if (!flag_seen_set_.empty() && flag_seen_set_.front() + kept_ms < t && flag_dues_.empty())
    flag_seen_set_.erase(flag_seen_set_.begin(),
                         std::lower_bound(flag_seen_set_.begin(), flag_seen_set_.end(), t - kept_ms));
}

void ChaosRunner::CheckCommands(uint32_t t) {
  const uint32_t heard_within = limits::reply_wait_ms + CardPassMs() + host_cycle_ms +
                                (preemptions_.On() ? 2 * plan_.DelayMaxMs() : 0);
  for (StationState& s : stations_) {
    if (s.model == nullptr) continue;
    const auto commands = s.model->Commands();
    for (; s.commands_seen < commands.size(); ++s.commands_seen) {
      const pb::sim::StationCommandRecord& c = commands[s.commands_seen];
      Event(t, Format("plant: SLAVE%d received command a=%d b=%d", s.slave + 1, c.param_a, c.param_b));
      if (c.param_a == 0 || c.param_a > 32 || c.param_b > 32 || !s.params_a.count(c.param_a) ||
          !s.params_b.count(c.param_b))
        Fail(t, invariant::commands, Format("SLAVE%d received a=%d b=%d, not what the host set", s.slave + 1, c.param_a, c.param_b));
    }
    // In real time the second host thread's stores come in late: only the count is held.
    for (; !real_time_ && s.command_frames_seen < s.command_frames.size(); ++s.command_frames_seen) {
      const size_t k = s.command_frames_seen;
      const uint32_t heard = s.command_frames[k];
      const uint32_t before = k == 0 ? 0 : s.command_frames[k - 1];
      const uint32_t after = before < heard_within ? 0 : before - heard_within;
      while (s.requests_matched < s.requests.size() && s.requests[s.requests_matched].to <= after) ++s.requests_matched;
      if (s.requests_matched < s.requests.size() && s.requests[s.requests_matched].from <= heard) {
        ++s.requests_matched;
        continue;
      }
      Fail(t, invariant::commands,
           Format("SLAVE%d heard a command frame at %s that no store of exactly 1 onto a trigger of 0 requested "
                  "since %s",
                  s.slave + 1, FormatMs(heard).c_str(), FormatMs(after).c_str()));
    }
    if (static_cast<int>(commands.size()) > s.commands_requested)
      Fail(t, invariant::commands, Format("SLAVE%d received %zu commands, the host asked for %d", s.slave + 1, commands.size(),
                                 s.commands_requested));
  }
}

void ChaosRunner::CheckFrames(uint32_t t) {
  for (const StationState& s : stations_) {
    if (s.model == nullptr) continue;
    if (s.model->MalformedFrames() != 0)
      Fail(t, invariant::frames, Format("SLAVE%d saw %u malformed frames", s.slave + 1, s.model->MalformedFrames()));
    if (s.model->StrayAccesses() != 0)
      Fail(t, invariant::frames, Format("SLAVE%d saw %u accesses outside its register blocks", s.slave + 1, s.model->StrayAccesses()));
  }
  if (hw_.Card().StrayWrites() != 0)
    Fail(t, invariant::card_areas, Format("%llu DPM writes outside the areas the protocol grants",
                                 static_cast<unsigned long long>(hw_.Card().StrayWrites())));
}

}  // namespace pbsim::chaos_run
