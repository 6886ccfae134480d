// A chaos run's set-up, its loop of host cycles, and its report.
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

bool ChaosRunner::Start() {
  bool any_dead = false;
  for (const ChaosStation& s : plan_.stations) any_dead = any_dead || !s.present;
  for (const ChaosFaultWindow& f : plan_.faults) any_dead = any_dead || f.fault == ChaosFault::silent_for_good;
  exchange_ms_ = ExchangeMs(plan_.card.bus_cycle_ms, any_dead);
  plate_fresh_ms_ = PlateSlaveFreshMs(plan_.card.bus_cycle_ms);
  plate_liveness_ms_ = PlateSlaveLivenessMs(plan_.card.bus_cycle_ms);
  liveness_ms_ = plate_liveness_ms_;
  for (size_t n = 0; n < plan_.order.size(); ++n) {
    const ChaosSlave& slave = plan_.order[n];
    if (slave.station) {
      StationState s;
      s.slave = static_cast<int>(n);
      s.plan = &plan_.stations[static_cast<size_t>(slave.index)];
      s.model = hw_.Station(static_cast<int>(n));
      s.bounds = BoundsOf(*s.plan, exchange_ms_);
      s.dead = !s.plan->present;
      if (s.dead) s.excuses.push_back({0, UINT32_MAX});
      liveness_ms_ = std::max(liveness_ms_, s.bounds.liveness_ms);
      stations_.push_back(std::move(s));
    } else {
      PlateSlaveState p;
      p.slave = static_cast<int>(n);
      p.plan = &plan_.plate_slaves[static_cast<size_t>(slave.index)];
      p.model = hw_.PlateSlave(static_cast<int>(n));
      p.ai.assign(static_cast<size_t>(p.plan->ai), 0);
      p.di.assign(static_cast<size_t>(p.plan->di), false);
      for (int k = 0; k < p.plan->ai; ++k) HistoryOf(p.slave, -1, ai, k).push_back({0, 0});
      for (int k = 0; k < p.plan->di; ++k) HistoryOf(p.slave, -1, di, k).push_back({0, 0});
      plate_slaves_.push_back(std::move(p));
    }
  }
  for (StationState& s : stations_) {
    EnterLayout(s, 0, 0);
    if (s.model != nullptr) s.model->SetOutputsFromWholeBlocks(true);
  }
  for (const ChaosFaultWindow& f : plan_.faults) {
    const Interval window{f.from_ms, f.to_ms};
    if (f.station < 0) {
      if (f.fault != ChaosFault::heartbeat_stall) global_excuses_.push_back(window);
      continue;
    }
    StationState& s = StationOfPlan(f.station);
    s.excuses.push_back(window);
    if (f.fault == ChaosFault::silent_for_good) s.dead = true;
  }
  for (StationState& s : stations_)
    for (size_t l = 1; l < s.plan->layouts.size(); ++l)
      s.excuses.push_back({s.plan->layouts[l].at_ms, s.plan->layouts[l].at_ms});
  card_wait_ = global_excuses_.size();  // until the card is seen running
  global_excuses_.push_back({0, UINT32_MAX});
  if (plan_.card.busy_messages > 0) hw_.Card().SetBusyMessages(plan_.card.busy_messages, plan_.card.busy_ms);

  d_.PlatformUseVirtualTime(0);
  device_ = hw_.Device();
  d_.PlatformUsePortDevice(&device_);
  d_.PlatformSetConfigDirectory(options_.directory.c_str());
  status_.io_flags = outputs_allowed_bit;
  descriptor_.first_station = plan_.first_station;
  descriptor_.last_station = plan_.last_station;
  descriptor_.host_status = &status_;
  const int32_t init = d_.InitIODB(&descriptor_);
  if (init != 0) {
    out_.error = "InitIODB refused the chaos plant's ProfibusDrv.ini (result " + std::to_string(init) + ")";
    return false;
  }
  host_ = status_;
  Event(0, "InitIODB: " + std::to_string(plan_.order.size()) + " slaves");
  BuildInputAddresses();
  return true;
}

void ChaosRunner::Loop() {
  for (;;) {
    const uint32_t t = Now();
    ApplyFaults(t);
    ApplyLayouts(t);
    ChangeInputs(t);
    HostCycle(t);
    d_.PlatformAdvance(host_cycle_ms);
    const uint32_t now = Now();
    Observe(now);
    Check(now);
    if (!liveness_checked_ && now >= LivenessDue()) {
      CheckLiveness(now);
      liveness_checked_ = true;
      end_ms_ = now + 10 * host_cycle_ms;
    }
    if (liveness_checked_ && now >= end_ms_) break;
    if (!card_running_ && now > plan_.heal_ms + card_start_limit_ms) {
      Fail(now, "liveness", "the card never started");
      break;
    }
  }
  out_.end_ms = Now();
}

std::string ChaosRunner::Report() const {
  std::string text = plan_.Describe();
  text += Format("\nBounds: exchange %u ms, plate slaves fresh %u ms / liveness %u ms\n", exchange_ms_,
                 plate_fresh_ms_, plate_liveness_ms_);
  for (const StationState& s : stations_) {
    text += Format("  SLAVE%d station at StartPort %d: fresh %u ms, liveness %u ms, %s at the end", s.slave + 1,
                   s.plan->start_port, s.bounds.fresh_ms, s.bounds.liveness_ms, s.seen.c_str());
    if (s.model != nullptr)
      text += Format("; served %u reads, %u writes, %u commands; %u whole output blocks, %u with wrong markers, %u taken",
                     s.model->RequestCount(pb::sim::function_read_block), s.model->RequestCount(pb::sim::function_write_block),
                     s.model->RequestCount(pb::sim::function_station_command), s.model->OutputBlockWrites(),
                     s.model->OutputMarkerErrors(), s.model->OutputBlocksApplied());
    if (s.model != nullptr && s.model->LastRequestTick())
      text += Format("; last request at %s", FormatMs(*s.model->LastRequestTick()).c_str());
    text += "\n";
  }
  text += "\nTimeline\n";
  for (const auto& [t, what] : timeline_) text += Format("  %10s  %s\n", FormatMs(t).c_str(), what.c_str());
  text += Format("\nChecked %llu input reads (result 0), %llu output blocks, %llu plate-slave output cycles\n",
                 static_cast<unsigned long long>(inputs_checked_), static_cast<unsigned long long>(blocks_checked_),
                 static_cast<unsigned long long>(slave_cycles_checked_));
  if (out_.failures.empty()) {
    text += Format("passed: %s of virtual time\n", FormatMs(out_.end_ms).c_str());
  } else {
    text += "\nFailures\n";
    for (const ChaosFailure& f : out_.failures)
      text += Format("  %s: %s: %s\n", FormatMs(f.t_ms).c_str(), f.invariant.c_str(), f.detail.c_str());
  }
  return text;
}

StationState& ChaosRunner::StationOfPlan(int index) {
  for (StationState& s : stations_)
    if (s.plan == &plan_.stations[static_cast<size_t>(index)]) return s;
  return stations_.front();
}

void ChaosRunner::Fail(uint32_t t, const std::string& invariant, const std::string& detail) {
  if (out_.failures.size() < failures_kept) out_.failures.push_back({t, invariant, detail});
  Event(t, "FAILED " + invariant + ": " + detail);
}

uint32_t ChaosRunner::LivenessDue() const {
  const uint32_t start = std::max(plan_.heal_ms, card_running_ ? card_running_ms_ : UINT32_MAX - liveness_ms_);
  return start + liveness_ms_;
}

}  // namespace pbsim::chaos_run
