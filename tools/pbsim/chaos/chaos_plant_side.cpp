// The plant's side of a chaos run: station layouts changed, fault knobs set
// as their windows begin and end, and input values changed.
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

void ChaosRunner::EnterLayout(StationState& s, size_t index, uint32_t t) {
  const ChaosLayout& layout = s.plan->layouts[index];
  std::vector<int> next;
  std::vector<bool> taken(s.current.size(), false);
  for (const pb::sim::CcPlate& plate : layout.plates) {
    int uid = -1;
    for (size_t j = 0; j < s.current.size(); ++j) {
      const PlateLife& old = s.plates[static_cast<size_t>(s.current[j])];
      if (taken[j] || old.plate.plate_no != plate.plate_no) continue;
      taken[j] = true;
      if (old.plate.ai_count == plate.ai_count && old.plate.di_words == plate.di_words) uid = old.uid;
      break;
    }
    if (uid < 0) {
      PlateLife life;
      life.uid = static_cast<int>(s.plates.size());
      life.plate = plate;
      life.born_ms = t;
      life.ai.assign(plate.ai_count, 0);
      life.words.assign(plate.di_words, 0);
      for (int k = 0; k < plate.ai_count; ++k) HistoryOf(s.slave, life.uid, ai, k).push_back({t, 0});
      for (int w = 0; w < plate.di_words; ++w) HistoryOf(s.slave, life.uid, di, w).push_back({t, 0});
      uid = life.uid;
      s.plates.push_back(std::move(life));
    }
    s.plates[static_cast<size_t>(uid)].plate = plate;
    next.push_back(uid);
  }
  for (int uid : s.current)
    if (std::find(next.begin(), next.end(), uid) == next.end()) s.plates[static_cast<size_t>(uid)].died_ms = t;
  s.current = std::move(next);
  s.layout = index;
  if (s.model == nullptr) return;
  if (index > 0) {
    s.model->SetIdentity(layout.identity);
    s.model->SetPlatesByNumber(layout.plates);
  }
  for (size_t j = 0; j < s.current.size(); ++j) {
    const PlateLife& life = s.plates[static_cast<size_t>(s.current[j])];
    for (size_t k = 0; k < life.ai.size(); ++k) s.model->SetAnalogInput(static_cast<int>(j), static_cast<int>(k), life.ai[k]);
    for (size_t w = 0; w < life.words.size(); ++w)
      for (int b = 0; b < 16; ++b)
        s.model->SetDigitalInput(static_cast<int>(j), static_cast<int>(16 * w) + b, (life.words[w] >> b & 1) != 0);
  }
  ApplyPlateStatus(s, t);
}

void ChaosRunner::ApplyLayouts(uint32_t t) {
  for (StationState& s : stations_) {
    if (s.layout + 1 >= s.plan->layouts.size() || s.plan->layouts[s.layout + 1].at_ms > t) continue;
    EnterLayout(s, s.layout + 1, t);
    Event(t, Format("plant: SLAVE%d layout: %s", s.slave + 1, s.plan->layouts[s.layout].why.c_str()));
  }
}

void ChaosRunner::ApplyPlateStatus(StationState& s, uint32_t t) {
  if (s.model == nullptr) return;
  for (size_t j = 0; j < s.current.size(); ++j) {
    const PlateLife& life = s.plates[static_cast<size_t>(s.current[j])];
    uint8_t status = life.plate.status;
    for (const ChaosFaultWindow& f : plan_.faults)
      if (f.fault == ChaosFault::plate_status && &StationOfPlan(f.station) == &s && f.plate_no == life.plate.plate_no &&
          t >= f.from_ms && t < f.to_ms)
        status = static_cast<uint8_t>(f.value);
    s.model->SetPlateStatus(static_cast<int>(j), status);
  }
}

void ChaosRunner::ApplyFaults(uint32_t t) {
  bool bus_down = false, hold = false, stall = false, forbidden = false;
  int input_polls = 0, output_polls = 0;
  for (const ChaosFaultWindow& f : plan_.faults) {
    const bool active = Active(f, t);
    const bool was = t >= host_cycle_ms && Active(f, t - host_cycle_ms);
    if (active != was || (t == 0 && active))
      Event(t, Format("fault %s: %s", active ? "begins" : "ends", ChaosFaultName(f.fault)) +
                   (f.station >= 0 ? Format(" (SLAVE%d)", StationOfPlan(f.station).slave + 1) : ""));
    if (!active) continue;
    switch (f.fault) {
      case ChaosFault::bus_down: bus_down = true; break;
      case ChaosFault::hold: hold = true; break;
      case ChaosFault::heartbeat_stall: stall = true; break;
      case ChaosFault::outputs_forbidden: forbidden = true; break;
      case ChaosFault::grants: {
        const int polls = f.value < 0 ? pb::sim::card_always : f.value;
        if (f.area != 'o') input_polls = polls;
        if (f.area != 'i') output_polls = polls;
        break;
      }
      default: break;
    }
  }
  if (bus_down != bus_down_) hw_.Card().SetBusDown(bus_down_ = bus_down);
  if (input_polls != input_polls_) hw_.Card().SetInputGrantPolls(input_polls_ = input_polls);
  if (output_polls != output_polls_) hw_.Card().SetOutputGrantPolls(output_polls_ = output_polls);
  hold_ = hold;
  stalled_ = stall;
  forbidden_ = forbidden;

  for (StationState& s : stations_) {
    if (s.model == nullptr) continue;
    bool silent = false;
    pb::sim::ReplyFault reply = pb::sim::ReplyFault::kNone;
    uint8_t function = pb::sim::any_function;
    uint32_t latency = 0;
    pb::sim::InputMarkerFault markers = pb::sim::InputMarkerFault::kNone;
    bool status_edge = false;
    for (const ChaosFaultWindow& f : plan_.faults) {
      if (f.station < 0 || &StationOfPlan(f.station) != &s) continue;
      if (f.fault == ChaosFault::plate_status && (t == f.from_ms || t == f.to_ms || (t > f.from_ms && t - f.from_ms < host_cycle_ms) ||
                                                   (t > f.to_ms && t - f.to_ms < host_cycle_ms)))
        status_edge = true;
      if (!Active(f, t)) continue;
      switch (f.fault) {
        case ChaosFault::silent:
        case ChaosFault::silent_for_good: silent = true; break;
        case ChaosFault::reply:
          reply = f.reply_fault;
          function = f.function;
          break;
        case ChaosFault::latency: latency = std::max<uint32_t>(latency, static_cast<uint32_t>(f.value)); break;
        case ChaosFault::markers: markers = f.marker_fault; break;
        default: break;
      }
    }
    if (silent != s.silent) {
      s.silent = silent;
      if (silent)
        s.model->SetSilentUntilCleared();
      else
        s.model->ClearSilent();
    }
    if (reply != s.reply || function != s.reply_function) {
      s.reply = reply;
      s.reply_function = function;
      s.model->SetReplyFault(reply, function);
    }
    if (latency != s.latency) s.model->SetReplyLatency(s.latency = latency);
    if (markers != s.markers) s.model->SetInputMarkerFault(s.markers = markers);
    if (status_edge) ApplyPlateStatus(s, t);
  }
}

// Plant inputs change at the plan's rate, one point (or word) at a time.
void ChaosRunner::ChangeInputs(uint32_t t) {
  input_credit_ += plan_.input_changes_per_s * host_cycle_ms;
  while (input_credit_ >= 1000) {
    input_credit_ -= 1000;
    ChangeOneInput(t);
  }
}

void ChaosRunner::ChangeOneInput(uint32_t t) {
  const size_t sources = stations_.size() + plate_slaves_.size();
  const size_t pick = host_random_.Below(static_cast<uint32_t>(sources));
  if (pick < stations_.size()) {
    StationState& s = stations_[pick];
    if (s.current.empty()) return;
    const size_t j = host_random_.Below(static_cast<uint32_t>(s.current.size()));
    PlateLife& life = s.plates[static_cast<size_t>(s.current[j])];
    const uint32_t points = static_cast<uint32_t>(life.ai.size() + life.words.size());
    if (points == 0) return;
    const uint32_t k = host_random_.Below(points);
    const uint16_t value = ChaosDataWord(host_random_);
    if (k < life.ai.size()) {
      life.ai[k] = value;
      HistoryOf(s.slave, life.uid, ai, static_cast<int>(k)).push_back({t, value});
      if (s.model) s.model->SetAnalogInput(static_cast<int>(j), static_cast<int>(k), value);
    } else {
      const size_t w = k - life.ai.size();
      life.words[w] = value;
      HistoryOf(s.slave, life.uid, di, static_cast<int>(w)).push_back({t, value});
      if (s.model)
        for (int b = 0; b < 16; ++b)
          s.model->SetDigitalInput(static_cast<int>(j), static_cast<int>(16 * w) + b, (value >> b & 1) != 0);
    }
    return;
  }
  PlateSlaveState& p = plate_slaves_[pick - stations_.size()];
  // A plate slave that is not on the bus has no inputs: its bytes stay 0.
  if (p.model == nullptr) return;
  const uint32_t points = static_cast<uint32_t>(p.ai.size() + p.di.size());
  if (points == 0) return;
  const uint32_t k = host_random_.Below(points);
  if (k < p.ai.size()) {
    const uint16_t value = ChaosDataWord(host_random_);
    p.ai[k] = value;
    HistoryOf(p.slave, -1, ai, static_cast<int>(k)).push_back({t, value});
    if (p.model) p.model->SetAnalogInput(static_cast<int>(k), value);
  } else {
    const size_t j = k - p.ai.size();
    p.di[j] = !p.di[j];
    HistoryOf(p.slave, -1, di, static_cast<int>(j)).push_back({t, p.di[j] ? 1 : 0});
    if (p.model) p.model->SetDigitalInput(static_cast<int>(j), p.di[j]);
  }
}

}  // namespace pbsim::chaos_run
