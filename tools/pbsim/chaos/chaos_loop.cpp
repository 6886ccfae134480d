// A chaos run's set-up, its loop of host cycles, and its report.
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>

#include "tools/pbsim/chaos/chaos_invariants.h"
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
  if (options_.real_time) {
    real_time_ = true;
    plate_fresh_ms_ = RealTimeBound(plate_fresh_ms_);
    plate_liveness_ms_ = RealTimeBound(plate_liveness_ms_);
  }
  liveness_ms_ = plate_liveness_ms_;
  for (size_t n = 0; n < plan_.order.size(); ++n) {
    const ChaosSlave& slave = plan_.order[n];
    if (slave.station) {
      StationState s;
      s.slave = static_cast<int>(n);
      s.plan = &plan_.stations[static_cast<size_t>(slave.index)];
      s.model = hw_.Station(static_cast<int>(n));
      s.bounds = BoundsOf(*s.plan, exchange_ms_);
      if (options_.real_time)
        s.bounds = {RealTimeBound(s.bounds.fresh_ms), RealTimeBound(s.bounds.liveness_ms),
                    RealTimeBound(s.bounds.delivery_ms)};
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
      // The image is zeroed at start: a plate slave reads 0 until its bytes come.
      for (int k = 0; k < p.plan->ai; ++k) HistoryOf(p.slave, -1, ai, k).Hold(0, 0, true);
      for (int k = 0; k < p.plan->di; ++k) HistoryOf(p.slave, -1, di, k).Hold(0, 0, true);
      if (p.model != nullptr) p.model->RecordOutputChanges(true);
      plate_slaves_.push_back(std::move(p));
    }
  }
  for (StationState& s : stations_) {
    EnterLayout(s, 0, 0);
    if (s.model != nullptr) s.model->SetOutputsFromWholeBlocks(true);
    // A spoiled reply that the driver took shows in its values.
    if (s.model != nullptr) s.model->SetSpoiledPayload(true);
  }
  for (const ChaosFaultWindow& f : plan_.faults) {
    const Interval window{f.from_ms, f.to_ms};
    if (f.station < 0) {
      if (f.fault == ChaosFault::outputs_forbidden || f.fault == ChaosFault::outputs_blocked)
        gate_excuses_.push_back(window);
      else if (f.fault != ChaosFault::heartbeat_stall)
        global_excuses_.push_back(window);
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

  if (real_time_) {
    start_tick_ = d_.PlatformTickCount();
    if (plan_.second_host_percent > 0) {
      second_ = new SecondHost;  // lives as long as the process, as the driver's threads do
      second_->Loop([this, random = ChaosRandom(plan_.seed ^ 0x3d5eed)]() mutable { SecondHostStep(random); });
    }
  } else {
    d_.PlatformUseVirtualTime(0);
    hw_.Card().SetFlagRecording(true);  // the card thread's steps (chaos_card_passes.cpp)
    StartInterleaving();
  }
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
  host_ = Look(status_);
  Event(0, "InitIODB: " + std::to_string(plan_.order.size()) + " slaves");
  BuildInputAddresses();
  return true;
}

void ChaosRunner::StartInterleaving() {
  if (plan_.interleaving.empty()) return;
  const ChaosInterleaving& il = plan_.interleaving.front();
  if (d_.PlatformInterleave == nullptr || d_.PlatformInterleave(il.seed, il.mean_points, il.delay_max_ms) == 0) {
    interleaving_note_ = "the driver library cannot interleave (no PlatformInterleave, or a build without "
                         "preemption points): the seed runs without";
    return;
  }
  interleaving_ = true;
  next_window_ = 1;
  focus_ = il.focus;
  preemptions_.Use(d_, il.delay_max_ms);
  if (plan_.second_host_percent > 0) {
    second_ = new SecondHost;  // lives as long as the process, as the driver's threads do
    d_.PlatformWatchTicks(&ChaosRunner::TickMoved, this);
  }
}

// The quiet part runs without: every context held back is running again
// within the longest delay, and the liveness bounds hold as they are.
void ChaosRunner::StopInterleaving(uint32_t t) {
  if (!interleaving_) return;
  AfterCall();
  preemptions_.Stop();
  d_.PlatformInterleave(0, 0, 0);
  interleaving_ = false;
  focus_ = ChaosHostFocus::both;
  interleaving_stopped_ms_ = t;
  if (second_ != nullptr) d_.PlatformWatchTicks(nullptr, nullptr);
  Event(t, Format("interleaving off: %u preemptions while the faults came", preemptions_.Switches()));
}

// The next window's policy, once its time has come.
void ChaosRunner::NextInterleavingWindow(uint32_t t) {
  if (!interleaving_ || next_window_ >= plan_.interleaving.size() || plan_.interleaving[next_window_].from_ms > t) return;
  const ChaosInterleaving& il = plan_.interleaving[next_window_++];
  focus_ = il.focus;
  second_keys_.clear();
  preemptions_.Restart(t, il.delay_max_ms);
  d_.PlatformInterleave(il.seed, il.mean_points, il.delay_max_ms);
}

void ChaosRunner::Loop() {
  for (;;) {
    const uint32_t t = Now();
    // Real time: a cycle far longer than it should be means the process
    // was held, and the time bounds of the cycle do not hold.
    if (real_time_ && t > 0 && t - cycle_started_ > host_cycle_ms + real_time_late_cycle_ms)
      global_excuses_.push_back({cycle_started_, t});
    cycle_started_ = t;
    TakeSecondStores();
    if (Quiet(t)) StopInterleaving(t);
    NextInterleavingWindow(t);
    ApplyFaults(t);
    ApplyLayouts(t);
    ChangeInputs(t);
    HostCycle(t);
    d_.PlatformAdvance(host_cycle_ms);
    ++advances_;
    AfterCall();
    const uint32_t now = Now();
    SettleAll();
    TakeSecondStores();
    Observe(now);
    Check(now);
    if (!liveness_checked_ && now >= LivenessDue()) {
      CheckLiveness(now);
      liveness_checked_ = true;
      end_ms_ = now + 10 * host_cycle_ms;
    }
    if (liveness_checked_ && now >= end_ms_) break;
    if (!card_running_ && now > plan_.heal_ms + card_start_limit_ms) {
      Fail(now, invariant::liveness, "the card never started");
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
      text += Format("; last request at %s", FormatMs(*s.model->LastRequestTick() - start_tick_).c_str());
    text += "\n";
  }
  text += "\nTimeline\n";
  for (const auto& [t, what] : timeline_) text += Format("  %10s  %s\n", FormatMs(t).c_str(), what.c_str());
  text += Format("\nChecked %llu input reads (result 0), %llu output blocks, %llu plate-slave output cycles, "
                 "%llu deliveries\n",
                 static_cast<unsigned long long>(inputs_checked_), static_cast<unsigned long long>(blocks_checked_),
                 static_cast<unsigned long long>(slave_cycles_checked_),
                 static_cast<unsigned long long>(deliveries_checked_));
  if (!interleaving_note_.empty()) text += "Interleaving: " + interleaving_note_ + "\n";
  if (preemptions_.On())
    text += Format("Interleaving: %u preemptions until %s; the second host thread stored %llu times\n",
                   preemptions_.Switches(), FormatMs(interleaving_stopped_ms_).c_str(),
                   static_cast<unsigned long long>(second_stores_));
  if (out_.failures.empty()) {
    text += Format("passed: %s of virtual time\n", FormatMs(out_.end_ms).c_str());
  } else {
    text += "\nFailures\n";
    for (const ChaosFailure& f : out_.failures)
      text += Format("  %s: %s: %s\n", FormatMs(f.t_ms).c_str(), f.invariant.c_str(), f.detail.c_str());
    if (!preemptions_at_failure_.empty())
      text += "\nThe last preemptions before the first failure, newest first\n" + preemptions_at_failure_;
  }
  return text;
}

StationState& ChaosRunner::StationOfPlan(int index) {
  for (StationState& s : stations_)
    if (s.plan == &plan_.stations[static_cast<size_t>(index)]) return s;
  return stations_.front();
}

// While the driver interleaves, a failure names the last preemption made:
// where (the access, its file and line) and between which threads.
void ChaosRunner::Fail(uint32_t t, const char* invariant, const std::string& detail) {
  std::string text = detail;
  if (interleaving_) {
    AfterCall();
    const std::string last = preemptions_.Last();
    if (!last.empty()) text += "; " + last;
    if (out_.failures.empty()) preemptions_at_failure_ = preemptions_.Describe(16);
  }
  if (out_.failures.size() < failures_kept) out_.failures.push_back({t, invariant, text});
  Event(t, std::string("FAILED ") + invariant + ": " + text);
}

// Every context held back when interleaving stopped runs again within the
// longest delay. A host cycle held back that long applies the plan's last
// layouts late: the bounds count from when it did.
uint32_t ChaosRunner::LivenessDue() const {
  const uint32_t healed = std::max(plan_.heal_ms + (preemptions_.On() ? plan_.DelayMaxMs() : 0), last_layout_ms_);
  const uint32_t start = std::max(healed, card_running_ ? card_running_ms_ : UINT32_MAX - liveness_ms_);
  return start + liveness_ms_;
}

}  // namespace pbsim::chaos_run
