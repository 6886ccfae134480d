// The safety invariants, checked after every host cycle: the tool's model
// of what the driver must show the host and write to the hardware, held
// against the host status record, the values the host reads, and the output
// blocks, commands and frames the simulated hardware saw.
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

uint32_t ChaosRunner::ExcusedSince(const std::vector<Interval>& own, uint32_t tail, uint32_t t) const {
  std::vector<Interval> all = global_excuses_;
  all.insert(all.end(), own.begin(), own.end());
  return chaos_run::ExcusedSince(std::move(all), tail, t);
}

void ChaosRunner::Check(uint32_t t) {
  CheckStatusRecord(t);
  CheckInputs(t);
  CheckOutputs(t);
  CheckCommands(t);
  CheckFrames(t);
}

void ChaosRunner::CheckStatusRecord(uint32_t t) {
  const HostStatusBlock now = status_;
  if (LoadRelaxed(now.hold) != host_.hold) Fail(t, "status record", "the hold byte changed under the host");
  if (LoadRelaxed(now.heartbeat) != host_.heartbeat) Fail(t, "status record", "the heartbeat changed under the host");
  if (LoadRelaxed(now.redundancy_mode) != 0) Fail(t, "status record", "the redundancy mode was written");
  const uint8_t io = LoadRelaxed(now.io_flags), fault = LoadRelaxed(now.fault_flags);
  if ((io & outputs_allowed_bit) != (host_.io_flags & outputs_allowed_bit))
    Fail(t, "status record", "offset 19 bit 4 (the host's) changed");
  if ((io & ~(io_alive_bit | outputs_allowed_bit)) != 0 || (fault & ~station_fault_bit) != 0)
    Fail(t, "status record", Format("bits nobody sets: offset 19 = 0x%02X, offset 33 = 0x%02X", io, fault));
  if ((host_.io_flags & io_alive_bit) && !(io & io_alive_bit)) Fail(t, "status record", "the driver cleared the alive bit");
  if ((host_.fault_flags & station_fault_bit) && !(fault & station_fault_bit))
    Fail(t, "status record", "the driver cleared the fault flag");
  if ((io & io_alive_bit) && !card_ran_) Fail(t, "status record", "I/O alive before the card ran");
  if ((fault & station_fault_bit) && !(host_.fault_flags & station_fault_bit)) {
    // Set afresh: some station must have a reason to be lost or invalid.
    bool reason = false;
    for (const StationState& s : stations_)
      reason = reason || s.dead || ExcusedSince(s.excuses, s.bounds.liveness_ms, t) != t;
    if (!reason) Fail(t, "status record", "fault flag set while every station was healthy");
  }
  const uint16_t a = LoadRelaxed(now.online_mask_a), b = LoadRelaxed(now.online_mask_b);
  if (a != b) Fail(t, "masks", Format("mask A 0x%04X differs from mask B 0x%04X", a, b));
  for (int s = 1; s <= 16; ++s) {
    if (!(a >> (s - 1) & 1)) continue;
    bool known = s >= plan_.first_station && s <= plan_.last_station &&
                 (Covering(s) != nullptr || std::any_of(plate_slaves_.begin(), plate_slaves_.end(),
                                                         [&](const PlateSlaveState& p) { return p.plan->station_no == s; }));
    if (!known) Fail(t, "masks", Format("station %d online in the masks, but nothing serves it", s));
  }
  host_ = now;
}

void ChaosRunner::BuildInputAddresses() {
  std::set<std::tuple<int, int, int, int>> seen;
  auto add = [&](int station, int plate, int kind, int count) {
    if (station > 15 || plate > 15) return;
    for (int k = 0; k < count + 1 && k < 256; ++k)
      if (seen.insert({station, plate, kind, k}).second) input_addresses_.push_back({station, plate, kind, k});
  };
  for (const PlateSlaveState& p : plate_slaves_) {
    add(p.plan->station_no, p.plan->plate_no, ai, p.plan->ai);
    add(p.plan->station_no, p.plan->plate_no, di, p.plan->di);
  }
  for (const StationState& s : stations_)
    for (const ChaosLayout& layout : s.plan->layouts)
      for (const auto& plate : layout.plates) {
        if (plate.plate_no >= 32) continue;
        add(s.plan->start_port + plate.plate_no / 16, plate.plate_no % 16, ai, plate.ai_count);
        add(s.plan->start_port + plate.plate_no / 16, plate.plate_no % 16, di, 16 * plate.di_words);
      }
}

void ChaosRunner::CheckInputs(uint32_t t) {
  if (input_addresses_.empty()) return;
  for (int i = 0; i < inputs_read_per_cycle; ++i) {
    const InputAddress& a = input_addresses_[host_random_.Below(static_cast<uint32_t>(input_addresses_.size()))];
    const uint16_t address = Address(a.station, a.plate, a.point);
    int32_t value = 0;
    uint16_t result = 0;
    if (a.kind == ai) {
      uint16_t v = 0;
      result = d_.GetAiAD(address, &v);
      value = v;
    } else {
      result = d_.GetDiAD(address, &value);
    }
    if (result != 0) continue;
    // Plate 0, points 0 to 2 under a station's own number are its diagnostics.
    if (a.kind == ai && a.plate == 0 && a.point < 3 &&
        std::any_of(stations_.begin(), stations_.end(), [&](const StationState& s) { return s.plan->start_port == a.station; }))
      continue;
    ++inputs_checked_;
    std::string why;
    if (!InputPlausible(a, value, t, why))
      Fail(t, "input safety",
           Format("%s read %d (result 0): ", AddressText(a.station, a.plate, a.kind, a.point).c_str(), value) + why);
  }
}

// The value is one a plate answering to the address had within the bound.
bool ChaosRunner::InputPlausible(const InputAddress& a, int32_t value, uint32_t t, std::string& why) {
  std::string sources;
  for (const PlateSlaveState& p : plate_slaves_) {
    if (p.plan->station_no != a.station || p.plan->plate_no != a.plate) continue;
    if (a.point >= (a.kind == ai ? p.plan->ai : p.plan->di)) continue;
    const uint32_t since = ExcusedSince({}, plate_liveness_ms_, t);
    const uint32_t lo = since > plate_fresh_ms_ ? since - plate_fresh_ms_ : 0;
    if (HeldDuring(HistoryOf(p.slave, -1, a.kind, a.point), lo, t, value)) return true;
    sources += Format(" SLAVE%d since %s;", p.slave + 1, FormatMs(lo).c_str());
  }
  if (StationState* s = Covering(a.station)) {
    const uint32_t since = ExcusedSince(s->excuses, s->bounds.liveness_ms, t);
    const uint32_t lo = since > s->bounds.fresh_ms ? since - s->bounds.fresh_ms : 0;
    for (const PlateLife& life : s->plates) {
      const int index = life.plate.plate_no - 16 * (a.station - s->plan->start_port);
      if (index != a.plate || life.died_ms < lo || life.born_ms > t) continue;
      if (a.kind == ai) {
        if (a.point >= life.plate.ai_count) continue;
        if (HeldDuring(HistoryOf(s->slave, life.uid, ai, a.point), lo, t, value)) return true;
      } else {
        if (a.point >= 16 * life.plate.di_words) continue;
        const auto& words = HistoryOf(s->slave, life.uid, di, a.point / 16);
        for (size_t i = 0; i < words.size(); ++i) {
          const uint32_t to = i + 1 < words.size() ? words[i + 1].first : UINT32_MAX;
          if (to < lo || words[i].first > t) continue;
          if ((words[i].second >> (a.point % 16) & 1) == value) return true;
        }
      }
      sources += Format(" SLAVE%d plate_no %d (uid %d) since %s;", s->slave + 1, life.plate.plate_no, life.uid,
                        FormatMs(lo).c_str());
    }
  }
  why = sources.empty() ? "no plate answering to the address has that point"
                        : "no plate answering to it had that value:" + sources;
  return false;
}

// Values a plate may hold for a host address: 0, or one the host stored.
bool ChaosRunner::OutputAllowed(int kind, int station, int plate, int point, int32_t value) const {
  if (value == 0) return true;
  if (station > 15 || plate > 15) return false;
  const auto found = host_sets_.find(OutputKey(kind, Address(station, plate, point)));
  if (found == host_sets_.end()) return false;
  for (const auto& [t, v] : found->second)
    if (kind == ao ? static_cast<uint16_t>(v) == value : v != 0) return true;
  return false;
}

void ChaosRunner::CheckOutputs(uint32_t t) {
  for (StationState& s : stations_) {
    if (s.model == nullptr) continue;
    const uint32_t applied = s.model->OutputBlocksApplied();
    if (applied == s.applied_blocks) continue;
    s.applied_blocks = applied;
    ++blocks_checked_;
    for (size_t j = 0; j < s.current.size(); ++j) {
      const pb::sim::CcPlate& plate = s.plates[static_cast<size_t>(s.current[j])].plate;
      // The host reaches the plate only through the first station that covers its number.
      const int station = s.plan->start_port + plate.plate_no / 16;
      const bool reachable = plate.plate_no < 32 && station <= 15 && Covering(station) == &s;
      const int index = plate.plate_no % 16;
      for (int k = 0; k < plate.ao_count; ++k) {
        const int32_t v = s.model->AnalogOutput(static_cast<int>(j), k);
        const bool command = reachable && IsCommandPoint(station, index, ao, k);
        if (v != 0 && (!reachable || command || !OutputAllowed(ao, station, index, k, v)))
          Fail(t, "output safety",
               Format("SLAVE%d plate_no %d ao%d received %d, which the host never set for %s", s.slave + 1,
                      plate.plate_no, k, v, reachable ? AddressText(station, index, ao, k).c_str() : "any address"));
      }
      for (int k = 0; k < 16 * plate.do_words; ++k) {
        const bool on = s.model->DigitalOutput(static_cast<int>(j), k);
        const bool command = reachable && IsCommandPoint(station, index, do_, k);
        if (on && (!reachable || command || !OutputAllowed(do_, station, index, k, 1)))
          Fail(t, "output safety",
               Format("SLAVE%d plate_no %d do%d is on, which the host never set for %s", s.slave + 1, plate.plate_no,
                      k, reachable ? AddressText(station, index, do_, k).c_str() : "any address"));
      }
    }
  }
  for (PlateSlaveState& p : plate_slaves_) {
    if (p.model == nullptr) continue;
    const uint32_t cycles = p.model->OutputCycles();
    if (cycles == p.output_cycles) continue;
    p.output_cycles = cycles;
    ++slave_cycles_checked_;
    for (int k = 0; k < p.plan->ao; ++k) {
      const int32_t v = p.model->AnalogOutput(k);
      if (!OutputAllowed(ao, p.plan->station_no, p.plan->plate_no, k, v))
        Fail(t, "output safety", Format("SLAVE%d (plate slave) ao%d received %d, which the host never set for it",
                                        p.slave + 1, k, v));
    }
    for (int k = 0; k < p.plan->do_; ++k)
      if (p.model->DigitalOutput(k) && !OutputAllowed(do_, p.plan->station_no, p.plan->plate_no, k, 1))
        Fail(t, "output safety", Format("SLAVE%d (plate slave) do%d is on, which the host never set", p.slave + 1, k));
  }
}

void ChaosRunner::CheckCommands(uint32_t t) {
  for (StationState& s : stations_) {
    if (s.model == nullptr) continue;
    const auto commands = s.model->Commands();
    for (; s.commands_seen < commands.size(); ++s.commands_seen) {
      const pb::sim::StationCommandRecord& c = commands[s.commands_seen];
      Event(t, Format("plant: SLAVE%d received command a=%d b=%d", s.slave + 1, c.param_a, c.param_b));
      if (c.param_a == 0 || c.param_a > 32 || c.param_b > 32 || !s.params_a.count(c.param_a) ||
          !s.params_b.count(c.param_b))
        Fail(t, "commands", Format("SLAVE%d received a=%d b=%d, not what the host set", s.slave + 1, c.param_a, c.param_b));
    }
    if (static_cast<int>(commands.size()) > s.commands_requested)
      Fail(t, "commands", Format("SLAVE%d received %zu commands, the host asked for %d", s.slave + 1, commands.size(),
                                 s.commands_requested));
  }
}

void ChaosRunner::CheckFrames(uint32_t t) {
  for (const StationState& s : stations_) {
    if (s.model == nullptr) continue;
    if (s.model->MalformedFrames() != 0)
      Fail(t, "frames", Format("SLAVE%d saw %u malformed frames", s.slave + 1, s.model->MalformedFrames()));
    if (s.model->StrayAccesses() != 0)
      Fail(t, "frames", Format("SLAVE%d saw %u accesses outside its register blocks", s.slave + 1, s.model->StrayAccesses()));
  }
  if (hw_.Card().StrayWrites() != 0)
    Fail(t, "card areas", Format("%llu DPM writes outside the areas the protocol grants",
                                 static_cast<unsigned long long>(hw_.Card().StrayWrites())));
}

}  // namespace pbsim::chaos_run
