// The plant's side of a chaos run: station layouts changed, fault knobs set
// as their windows begin and end, and input values changed.
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

// A plate new to the station starts with inputs of its own that the station
// has not sent yet: a host read of them before the station's first input
// block with the plate in would show.
void ChaosRunner::EnterLayout(StationState& s, size_t index, uint32_t t) {
  Settle(s);
  if (index > 0) {
    s.failures.MarkersMayChange(t + start_tick_);
    s.link.restart.markers_changed = true;
  }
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
      for (int k = 0; k < plate.ai_count; ++k) {
        life.ai.push_back(static_cast<uint16_t>(ChaosDataWord(host_random_) | 1));
        HistoryOf(s.slave, life.uid, ai, k).Hold(t, life.ai.back());
      }
      for (int w = 0; w < plate.di_words; ++w) {
        life.words.push_back(ChaosDataWord(host_random_));
        HistoryOf(s.slave, life.uid, di, w).Hold(t, life.words.back());
      }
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
  // Which input each register of the input block carries, as the station lays it out.
  int registers = 3, ai_total = 0;
  for (int uid : s.current) {
    const pb::sim::CcPlate& p = s.plates[static_cast<size_t>(uid)].plate;
    registers += p.ai_count + p.di_words;
    ai_total += p.ai_count;
  }
  s.input_owners.assign(static_cast<size_t>(registers), nullptr);
  for (int uid : s.current) {
    const pb::sim::CcPlate& p = s.plates[static_cast<size_t>(uid)].plate;
    for (int k = 0; k < p.ai_count; ++k) {
      const size_t r = static_cast<size_t>(2 + p.ai_offset + k);
      if (r + 1 < s.input_owners.size()) s.input_owners[r] = &HistoryOf(s.slave, uid, ai, k);
    }
    for (int w = 0; w < p.di_words; ++w) {
      const size_t r = static_cast<size_t>(2 + ai_total + p.di_offset + w);
      if (r + 1 < s.input_owners.size()) s.input_owners[r] = &HistoryOf(s.slave, uid, di, w);
    }
  }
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
    last_layout_ms_ = t;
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
  bool bus_down = false, hold = false, stall = false, forbidden = false, blocked = false;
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
      case ChaosFault::outputs_blocked: blocked = true; break;
      case ChaosFault::grants: {
        const int polls = f.value < 0 ? pb::sim::card_always : f.value;
        if (f.area != 'o') input_polls = polls;
        if (f.area != 'i') output_polls = polls;
        break;
      }
      default: break;
    }
  }
  // The card's faults end as the host applies it, which may be well after
  // its last look when it was held since.
  if (bus_down_ || input_polls_ != 0 || output_polls_ != 0)
    gate_.card_faults_ms = std::max(gate_.card_faults_ms, Now() + host_cycle_ms);
  if (bus_down != bus_down_) hw_.Card().SetBusDown(bus_down_ = bus_down);
  if (input_polls != input_polls_) hw_.Card().SetInputGrantPolls(input_polls_ = input_polls);
  if (output_polls != output_polls_) hw_.Card().SetOutputGrantPolls(output_polls_ = output_polls);
  hold_ = hold;
  stalled_ = stall;
  forbidden_ = forbidden;
  blocked_ = blocked;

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
    if (markers != s.markers) {
      s.model->SetInputMarkerFault(s.markers = markers);
      s.failures.MarkersMayChange(t + start_tick_);
      s.link.restart.markers_changed = true;
    }
    if (status_edge) ApplyPlateStatus(s, t);
  }
}

// Plant inputs change at the plan's rate, one point (or word) at a time;
// a toggling plate slave's analog inputs all change on every host cycle.
void ChaosRunner::ChangeInputs(uint32_t t) {
  if (t == 0) return;  // the plant's inputs stand as they came up
  for (PlateSlaveState& p : plate_slaves_) {
    if (!p.plan->toggling || p.model == nullptr) continue;
    Settle(p);
    const bool second = (t / host_cycle_ms) % 2 != 0;
    for (size_t k = 0; k < p.ai.size(); ++k) {
      // Two words that differ in both bytes: half of one and half of the other is neither.
      const uint16_t first = static_cast<uint16_t>(0x1234 + 0x0101 * (k + 17 * static_cast<size_t>(p.slave)));
      p.ai[k] = second ? static_cast<uint16_t>(first ^ 0x9999) : first;
      History& h = HistoryOf(p.slave, -1, ai, static_cast<int>(k));
      h.Hold(t, p.ai[k]);
      p.unsent.push_back(&h);
      p.model->SetAnalogInput(static_cast<int>(k), p.ai[k]);
    }
  }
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
    Settle(s);
    if (k < life.ai.size()) {
      life.ai[k] = value;
      HistoryOf(s.slave, life.uid, ai, static_cast<int>(k)).Hold(t, value);
      if (s.model) s.model->SetAnalogInput(static_cast<int>(j), static_cast<int>(k), value);
    } else {
      const size_t w = k - life.ai.size();
      life.words[w] = value;
      HistoryOf(s.slave, life.uid, di, static_cast<int>(w)).Hold(t, value);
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
  Settle(p);
  if (k < p.ai.size()) {
    const uint16_t value = ChaosDataWord(host_random_);
    p.ai[k] = value;
    History& h = HistoryOf(p.slave, -1, ai, static_cast<int>(k));
    h.Hold(t, value);
    p.unsent.push_back(&h);
    p.model->SetAnalogInput(static_cast<int>(k), value);
  } else {
    const size_t j = k - p.ai.size();
    p.di[j] = !p.di[j];
    History& h = HistoryOf(p.slave, -1, di, static_cast<int>(j));
    h.Hold(t, p.di[j] ? 1 : 0);
    p.unsent.push_back(&h);
    p.model->SetDigitalInput(static_cast<int>(j), p.di[j]);
  }
}

// A station sends the inputs of the registers each read it answers; the
// values are those the plant held since the run last changed the station's
// inputs, for every change comes after a look.
void ChaosRunner::Settle(StationState& s) {
  if (s.model == nullptr) return;
  s.model->TakeHeardRequests(s.heard);
  s.model->TakeRepliesOut(s.replies);
  CheckFailureCounts(s);
  CheckReplyWaits(s);
  CheckPromptReplies(s, s.replies);
  CheckReadChunks(s);
  CheckRestart(s);
  for (const pb::sim::HeardRequest& h : s.heard) {
    if (!h.after_silence) gate_.last_heard_ms = std::max(gate_.last_heard_ms, h.tick - start_tick_);
    if (!h.answered || h.function != pb::sim::function_read_block) continue;
    const size_t end = std::min<size_t>(h.first_register + size_t{h.registers}, s.input_owners.size());
    for (size_t r = h.first_register; r < end; ++r) {
      History* input = s.input_owners[r];
      if (input != nullptr) input->Sent(h.tick - start_tick_);
    }
  }
}

// A plate slave sends all its inputs on every bus cycle.
void ChaosRunner::Settle(PlateSlaveState& p) {
  if (p.model == nullptr) return;
  const uint32_t cycles = p.model->InputCycles();
  if (cycles == p.input_cycles) return;
  p.input_cycles = cycles;
  const uint32_t now = Now();
  for (History* input : p.unsent) input->Sent(now);
  p.unsent.clear();
}

void ChaosRunner::SettleAll() {
  for (StationState& s : stations_) Settle(s);
  for (PlateSlaveState& p : plate_slaves_) Settle(p);
  settled_ms_ = Now();
  settled_switches_ = preemptions_.Switches();
}

// Nothing of the schedule runs between two calls of the host unless one of
// them was held back in the middle: then the tick or the preemptions moved.
void ChaosRunner::SettleIfRan() {
  if (Now() != settled_ms_ || preemptions_.Switches() != settled_switches_) SettleAll();
}

}  // namespace pbsim::chaos_run
