// The host's actions of the plant file, made through the driver's exports
// and the host status record.
#include "tools/pbsim/host/runner.h"

#include "tools/pbsim/driver/host_status.h"

namespace pbsim::host_run {

void Runner::WriteHold() {
  const bool hold = action_hold_ || ActiveFault(FaultKind::hold) != nullptr;
  const uint8_t value = hold ? 1 : 0;
  if (LoadRelaxed(status_.hold) != value) StoreRelaxed(status_.hold, value);
}

void Runner::RunActions(uint32_t t) {
  while (next_action_ < action_order_.size() && c_.plant.actions[action_order_[next_action_]].at_ms <= t) {
    const HostAction& a = c_.plant.actions[action_order_[next_action_++]];
    Act(a, Now());
  }
}

void Runner::Act(const HostAction& a, uint32_t t) {
  std::optional<int> result;
  std::string what;
  switch (a.kind) {
    case ActionKind::set: {
      const uint16_t address = a.point.Address();
      if (a.point.kind == PointKind::ao) {
        const uint16_t value = static_cast<uint16_t>(a.value);
        result = d_.SetAoAD(address, &value);
        what = "SetAoAD(" + a.point.Text() + " = " + std::to_string(value) + ")";
      } else {
        const int32_t value = a.value;
        result = d_.SetDoAD(address, &value);
        what = "SetDoAD(" + a.point.Text() + " = " + std::to_string(value) + ")";
      }
      const auto last = host_outputs_.find(address);
      const int32_t before = last == host_outputs_.end() ? 0 : last->second;
      const bool stored = *result == 0 || *result == 0xFF;
      if (stored) host_outputs_[address] = a.value;
      const bool changed = a.point.kind == PointKind::ao
                               ? static_cast<uint16_t>(before) != static_cast<uint16_t>(a.value)
                               : (before != 0) != (a.value != 0);
      const auto target = stored && changed && !IsCommandPoint(c_, a.point) ? c_.Resolve(a.point) : std::nullopt;
      if (target) {
        LatencyRecord record;
        record.line = a.line;
        record.point = a.point;
        record.value = a.value;
        record.set_ms = t;
        unseen_latencies_.push_back({r_.latencies.size(), *target});
        r_.latencies.push_back(record);
      }
      break;
    }
    case ActionKind::clear_fault_flag:
      AndRelaxed(status_.fault_flags, static_cast<uint8_t>(~station_fault_bit));
      what = "clear the fault flag (offset 33 bit 7)";
      break;
    case ActionKind::clear_alive:
      AndRelaxed(status_.io_flags, static_cast<uint8_t>(~io_alive_bit));
      what = "clear the alive bit (offset 19 bit 3)";
      break;
    case ActionKind::hold:
    case ActionKind::toggle_hold:
      action_hold_ = a.kind == ActionKind::hold ? a.flag : !action_hold_;
      WriteHold();
      what = std::string("hold byte ") + (action_hold_ ? "1" : "0");
      break;
    case ActionKind::allow_outputs:
      if (a.flag)
        OrRelaxed(status_.io_flags, outputs_allowed_bit);
      else
        AndRelaxed(status_.io_flags, static_cast<uint8_t>(~outputs_allowed_bit));
      what = std::string(a.flag ? "allow" : "forbid") + " outputs (offset 19 bit 4)";
      break;
    case ActionKind::switch_mode: {
      ScanWatchdogWrites(t);
      result = d_.SwitchToXXXX(a.mode);
      // The writes made meanwhile are the switch's (the driver's own watchdog
      // write, should one fall into them, is not told apart).
      redundancy_writes_seen_ = hw_.Board().RedundancyWrites().size();
      what = "SwitchToXXXX(" + Hex(a.mode, 2) + ")";
      break;
    }
  }
  TimelineEvent about = About("host", HostActionName(a.kind));
  if (a.kind == ActionKind::set) about.point = a.point.Text();
  if (result) about.result = *result;
  Event(t, "host: " + what + (result ? " -> " + std::to_string(*result) : ""), about);
  if (a.result) {
    ExpectationOutcome outcome;
    outcome.line = a.line;
    outcome.what = "action " + what + " at " + FormatMs(a.at_ms) + " returns " + std::to_string(*a.result);
    outcome.held = result && *result == *a.result;
    outcome.detail = result ? "returned " + std::to_string(*result) : "the call has no result";
    outcome.kind = "action";
    outcome.timing = "at";
    outcome.from_ms = outcome.until_ms = a.at_ms;
    if (a.kind == ActionKind::set) outcome.point = a.point.Text();
    outcome.result = *a.result;
    action_outcomes_.push_back(outcome);
  }
}

}  // namespace pbsim::host_run
