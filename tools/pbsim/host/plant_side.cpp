// The plant's side of a host cycle: the faults installed in the simulated
// hardware as their windows begin and end, and the inputs' values.
#include "tools/pbsim/host/runner.h"

#include "tools/pbsim/driver/host_status.h"

namespace pbsim::host_run {

// Plant side: faults and inputs as they stand at t.
void Runner::ApplyPlant(uint32_t t) {
  ApplyFaults(t);
  ApplyInputs(t);
  WriteHold();
}

// What the faults install changes only where a window begins or ends.
void Runner::ApplyFaults(uint32_t t) {
  if (faults_applied_ && t < next_fault_change_ms_) return;
  faults_applied_ = true;
  next_fault_change_ms_ = UINT32_MAX;
  const auto& faults = c_.plant.faults;
  for (const PlantFault& f : faults) {
    if (f.from_ms > t) next_fault_change_ms_ = std::min(next_fault_change_ms_, f.from_ms);
    if (f.to_ms > t) next_fault_change_ms_ = std::min(next_fault_change_ms_, f.to_ms);
  }
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const bool active = Active(t, faults[i].from_ms, faults[i].to_ms);
    if (active == fault_active_[i]) continue;
    fault_active_[i] = active;
    fault_since_ms_[i] = t;
    TimelineEvent about = About("fault", active ? "begins" : "ends");
    about.fault = FaultKindName(faults[i].kind);
    if (IsStationFaultKind(faults[i].kind)) about.station = faults[i].station;
    if (faults[i].kind == FaultKind::plate_status) about.plate = faults[i].plate_no;
    Event(t, std::string("fault: ") + FaultText(faults[i]) + (active ? " begins" : " ends"), about);
  }
  // Windows of the models are installed in ticks, exact to the millisecond,
  // as soon as they are the current or the next one.
  InstallBusDown(t);
  for (StationTrack& track : stations_) InstallStationFaults(track, t);
  int input_refused = 0, output_refused = 0;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    if (faults[i].kind != FaultKind::area_not_granted || !fault_active_[i]) continue;
    if (faults[i].area != Area::output) input_refused = pb::sim::card_always;
    if (faults[i].area != Area::input) output_refused = pb::sim::card_always;
  }
  if (input_refused != input_refused_) hw_.Card().SetInputGrantPolls(input_refused_ = input_refused);
  if (output_refused != output_refused_) hw_.Card().SetOutputGrantPolls(output_refused_ = output_refused);
}

std::string Runner::FaultText(const PlantFault& f) const {
  switch (f.kind) {
    case FaultKind::bus_down: return "bus down";
    case FaultKind::area_not_granted:
      return std::string(AreaText(f.area)) + " not granted";
    case FaultKind::hold: return "host hold byte";
    case FaultKind::heartbeat_stall: return "host heartbeat stalled";
    case FaultKind::plate_status:
      return "station " + std::to_string(f.station) + " plate_no " + std::to_string(f.plate_no) + " status " +
             Hex(f.status, 2);
    default: return "station " + std::to_string(f.station) + " " + FaultKindName(f.kind);
  }
}

// The fault window of one kind that is current or next at t.
std::optional<std::pair<uint32_t, uint32_t>> Runner::Window(uint32_t t, FaultKind kind, int station) const {
  std::optional<std::pair<uint32_t, uint32_t>> best;
  for (const PlantFault& f : c_.plant.faults) {
    if (f.kind != kind || f.to_ms <= t) continue;
    if (kind != FaultKind::bus_down && f.station != station) continue;
    if (!best || f.from_ms < best->first) best = std::pair{f.from_ms, std::min(f.to_ms, f.from_ms + window_max_ms)};
  }
  return best;
}

void Runner::InstallBusDown(uint32_t t) {
  auto window = Window(t, FaultKind::bus_down, 0);
  if (window == bus_window_) return;
  bus_window_ = window;
  if (window)
    hw_.Card().SetBusDownInterval(Tick(window->first), Tick(window->second));
  else
    hw_.Card().SetBusDownInterval(0, 0);
}

void Runner::InstallStationFaults(StationTrack& track, uint32_t t) {
  pb::sim::CcStationModel* model = hw_.Station(track.slave);
  if (model == nullptr) return;
  const int sp = c_.slaves[static_cast<std::size_t>(track.slave)].ini.start_port;
  // Stations with the same start port share what was installed.
  AppliedFaults& applied = applied_[track.fault_slot];
  // A station that no fault names keeps what was installed at the start.
  if (applied.valid && !track.named_by_fault) return;
  auto silent = Window(t, FaultKind::silent, sp);
  auto& installed = applied.silent;
  if (silent != installed) {
    installed = silent;
    if (silent)
      model->SetSilent(Tick(silent->first), Tick(silent->second));
    else
      model->ClearSilent();
  }
  // Reply and marker faults: the last active one in the file wins.
  pb::sim::ReplyFault reply = pb::sim::ReplyFault::kNone;
  uint8_t function = pb::sim::any_function;
  pb::sim::InputMarkerFault markers = pb::sim::InputMarkerFault::kNone;
  const PlantStation* described = c_.StationAt(sp);
  std::vector<int>& status = status_scratch_;
  status.clear();
  for (const PlantStationPlate& plate : described->plates) status.push_back(plate.status);
  for (std::size_t i = 0; i < c_.plant.faults.size(); ++i) {
    const PlantFault& f = c_.plant.faults[i];
    if (f.station != sp || !fault_active_[i]) continue;
    switch (f.kind) {
      case FaultKind::bad_crc:
      case FaultKind::wrong_address:
      case FaultKind::wrong_function:
      case FaultKind::wrong_sequence:
        reply = ReplyFaultOf(f.kind);
        function = static_cast<uint8_t>(f.function);
        break;
      case FaultKind::bad_markers: markers = pb::sim::InputMarkerFault::kWrongLowByte; break;
      case FaultKind::plate_status:
        for (std::size_t j = 0; j < described->plates.size(); ++j)
          if (described->plates[j].plate_no == f.plate_no) status[j] = f.status;
        break;
      default: break;
    }
  }
  if (!applied.valid || applied.reply != reply || applied.function != function) {
    model->SetReplyFault(reply, function);
  }
  if (!applied.valid || applied.markers != markers) model->SetInputMarkerFault(markers);
  for (std::size_t j = 0; j < status.size(); ++j)
    if (!applied.valid || applied.status[j] != status[j])
      model->SetPlateStatus(static_cast<int>(j), static_cast<uint8_t>(status[j]));
  applied.valid = true;
  applied.reply = reply;
  applied.function = function;
  applied.markers = markers;
  applied.status = status;
}

// The first fault of the kind in the file that is active now, on the
// station where one is named.
const PlantFault* Runner::ActiveFault(FaultKind kind, std::optional<int> station) const {
  for (std::size_t i = 0; i < c_.plant.faults.size(); ++i) {
    const PlantFault& f = c_.plant.faults[i];
    if (f.kind == kind && fault_active_[i] && (!station || f.station == *station)) return &f;
  }
  return nullptr;
}

int64_t Runner::WaveValue(std::size_t index, const PlantInput& in, uint32_t t) const {
  const uint32_t since = t - in.start_ms;
  switch (in.wave) {
    case Wave::constant: return in.value;
    case Wave::ramp: {
      const uint32_t phase = since % in.period_ms;
      return in.from + (in.to - in.from) * static_cast<int64_t>(phase) / static_cast<int64_t>(in.period_ms);
    }
    case Wave::square: {
      const uint32_t phase = since % in.period_ms;
      return phase < static_cast<uint32_t>(in.duty * in.period_ms) ? in.high : in.low;
    }
    case Wave::random: {
      const uint64_t step = since / in.every_ms;
      const uint64_t draw = SplitMix(options_.seed ^ SplitMix(static_cast<uint64_t>(index) << 32 ^ step));
      return in.min + static_cast<int64_t>(draw % static_cast<uint64_t>(in.max - in.min + 1));
    }
  }
  return 0;
}

// The plant's inputs grouped by point, in the order of the points' texts,
// each with its simulated plate looked up once.
void Runner::PrepareInputs() {
  const auto& inputs = c_.plant.inputs;
  std::map<std::string, std::size_t> by_text;
  for (const PlantInput& in : inputs) by_text.emplace(in.point.Text(), 0);
  for (auto& [text, slot] : by_text) {
    slot = input_points_.size();
    InputPoint point;
    for (const PlantInput& in : inputs)
      if (in.point.Text() == text) point.point = in.point;
    point.target = c_.Resolve(point.point);
    input_points_.push_back(point);
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    input_slot_.push_back(by_text[inputs[i].point.Text()]);
    input_points_[input_slot_.back()].inputs.push_back(i);
  }
}

// The first time after t at which the input's value or whether it is
// active may differ from what it is at t (it may also stay the same).
uint32_t Runner::NextInputChange(const PlantInput& in, uint32_t t) {
  if (t < in.start_ms) return in.start_ms;
  if (t >= in.end_ms) return UINT32_MAX;
  const uint64_t since = t - in.start_ms;
  uint64_t next = in.end_ms;
  switch (in.wave) {
    case Wave::constant: break;
    case Wave::ramp: next = uint64_t{t} + 1; break;
    case Wave::square: {
      const uint64_t phase = since % in.period_ms;
      const uint64_t high = static_cast<uint32_t>(in.duty * in.period_ms);
      next = uint64_t{t} - phase + (phase < high ? high : in.period_ms);
      break;
    }
    case Wave::random: next = uint64_t{in.start_ms} + (since / in.every_ms + 1) * in.every_ms; break;
  }
  return static_cast<uint32_t>(std::min<uint64_t>({next, in.end_ms, UINT32_MAX}));
}

// Where windows overlap, the input listed last wins; a point's plate is
// told only when its value changes. An input is looked at again only once
// it may have changed.
void Runner::ApplyInputs(uint32_t t) {
  const auto& inputs = c_.plant.inputs;
  if (input_states_.size() != inputs.size()) input_states_.assign(inputs.size(), InputState{});
  bool changed = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    InputState& state = input_states_[i];
    if (state.looked && t < state.next_ms) continue;
    const PlantInput& in = inputs[i];
    const bool active = Active(t, in.start_ms, in.end_ms);
    const int64_t value = active ? WaveValue(i, in, t) : 0;
    if (!state.looked || active != state.active || value != state.value) {
      input_points_[input_slot_[i]].dirty = true;
      changed = true;
    }
    state = InputState{true, active, value, NextInputChange(in, t)};
  }
  if (!changed) return;
  for (InputPoint& point : input_points_) {
    if (!point.dirty) continue;
    point.dirty = false;
    point.now.reset();
    for (const std::size_t i : point.inputs)
      if (input_states_[i].active) point.now = input_states_[i].value;
    if (!point.now || point.now == point.applied) continue;
    point.applied = point.now;
    if (point.target) hw_.SetInput(*point.target, point.point.kind, point.point.index, *point.now);
  }
}

}  // namespace pbsim::host_run
