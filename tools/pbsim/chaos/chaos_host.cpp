// The chaos host: its cycle of heartbeat, point reads and writes and station
// commands, and what it sees of the stations through GetPlInfo.
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

// The first station of the table that covers a station number; nullptr for none.
StationState* ChaosRunner::Covering(int station_number) {
  for (StationState& s : stations_)
    if (s.plan->start_port <= station_number && station_number < s.plan->start_port + 2) return &s;
  return nullptr;
}

void ChaosRunner::HostCycle(uint32_t t) {
  if (!stalled_) StoreRelaxed(status_.heartbeat, static_cast<uint16_t>(LoadRelaxed(status_.heartbeat) + 1));
  StoreRelaxed(status_.hold, static_cast<uint8_t>(hold_ ? 1 : 0));
  uint8_t flags = LoadRelaxed(status_.io_flags);
  flags = forbidden_ ? static_cast<uint8_t>(flags & ~outputs_allowed_bit) : static_cast<uint8_t>(flags | outputs_allowed_bit);
  StoreRelaxed(status_.io_flags, flags);
  // The host clears the fault flag now and then while faults come, and on
  // every cycle once they have healed, so that the output gate opens again.
  if (Quiet(t) || t >= next_flag_clear_) {
    if (LoadRelaxed(status_.fault_flags) & station_fault_bit) {
      AndRelaxed(status_.fault_flags, static_cast<uint8_t>(~station_fault_bit));
      Event(t, "host: clears the fault flag");
    }
    next_flag_clear_ = t + plan_.fault_flag_clear_every_ms;
  }
  host_ = status_;
  ReadStationStates();
  if (Quiet(t)) return;
  for (const ChaosHostBurst& b : plan_.bursts) {
    if (t < b.from_ms || t >= b.to_ms) continue;
    set_credit_ += static_cast<uint32_t>(b.sets_per_s) * host_cycle_ms;
    command_credit_ += static_cast<uint32_t>(b.commands_per_s) * host_cycle_ms;
  }
  for (; set_credit_ >= 1000; set_credit_ -= 1000) SetOneOutput(t);
  for (; command_credit_ >= 1000; command_credit_ -= 1000) CommandStep(t);
}

// Offline / unconfigured / identity of every station as the driver tells it.
void ChaosRunner::ReadStationStates() {
  uint8_t info[1105] = {};
  const uint16_t length = d_.GetPlInfo(info);
  size_t at = 1;
  for (StationState& s : stations_) {
    std::string state = "offline";
    int identity = 0;
    if (at + 2 <= length) {
      if (info[at] == 0xFF) {
        at += 2;
      } else if (at + 5 <= length) {
        identity = info[at + 2] | info[at + 3] << 8;
        state = identity == 0 ? "unconfigured" : "online";
        at += 5 + 2 * static_cast<size_t>(info[at + 4]);
      }
    }
    s.seen_identity = identity;
    if (state != s.seen) {
      Event(Now(), Format("driver: SLAVE%d %s -> %s", s.slave + 1, s.seen.c_str(), state.c_str()) +
                       (identity ? Format(" (identity 0x%04X)", identity) : ""));
      s.seen = state;
    }
  }
}

// An output the plant has somewhere, or now and then one it has not.
std::optional<ChaosRunner::OutputTarget> ChaosRunner::PickOutput() {
  std::vector<OutputTarget> choices;
  if (!plate_slaves_.empty() && host_random_.Chance(25)) {
    const PlateSlaveState& p = plate_slaves_[host_random_.Below(static_cast<uint32_t>(plate_slaves_.size()))];
    const int kind = host_random_.Chance(50) ? ao : do_;
    const int count = kind == ao ? p.plan->ao : p.plan->do_;
    if (count == 0 || p.plan->station_no > 15 || p.plan->plate_no > 15) return std::nullopt;
    return OutputTarget{p.plan->station_no, p.plan->plate_no, kind, static_cast<int>(host_random_.Below(static_cast<uint32_t>(count)))};
  }
  StationState& s = stations_[host_random_.Below(static_cast<uint32_t>(stations_.size()))];
  // Any layout the station has had or will have: the host does not know which is current.
  const ChaosLayout& layout = s.plan->layouts[host_random_.Below(static_cast<uint32_t>(s.plan->layouts.size()))];
  if (layout.plates.empty()) return std::nullopt;
  const pb::sim::CcPlate& plate = layout.plates[host_random_.Below(static_cast<uint32_t>(layout.plates.size()))];
  if (plate.plate_no >= 32) return std::nullopt;
  const int station = s.plan->start_port + plate.plate_no / 16;
  if (station > 15) return std::nullopt;
  const int kind = host_random_.Chance(50) ? ao : do_;
  const int count = kind == ao ? plate.ao_count : 16 * plate.do_words;
  const int point = host_random_.Chance(3) ? count + static_cast<int>(host_random_.Below(4))
                                           : count == 0 ? 0 : static_cast<int>(host_random_.Below(static_cast<uint32_t>(count)));
  if (IsCommandPoint(station, plate.plate_no % 16, kind, point)) return std::nullopt;
  return OutputTarget{station, plate.plate_no % 16, kind, point};
}

bool ChaosRunner::IsCommandPoint(int station, int plate, int kind, int point) {
  if (plate != 0) return false;
  if (!((kind == ao && point <= 1) || (kind == do_ && point == 0))) return false;
  const StationState* c = Covering(station);
  if (c == nullptr || c->plan->start_port != station) return false;
  // A plate slave at the address answers first while the bus is up.
  return true;
}

void ChaosRunner::SetOneOutput(uint32_t t) {
  const std::optional<OutputTarget> target = PickOutput();
  if (!target) return;
  const uint16_t address = Address(target->station, target->plate, target->point);
  int32_t value = 0;
  uint16_t result = 0;
  if (target->kind == ao) {
    const uint16_t v = ChaosDataWord(host_random_);
    result = d_.SetAoAD(address, &v);
    value = v;
  } else {
    const uint32_t pick = host_random_.Below(20);
    value = pick < 9 ? 0 : pick < 18 ? 1 : pick == 18 ? 2 : -1;
    result = d_.SetDoAD(address, &value);
  }
  // Stored on 0, and on 0xFF for a faulted plate of a configured station.
  bool stored = result == 0;
  if (result == 0xFF) {
    const StationState* c = Covering(target->station);
    stored = c != nullptr && c->seen_identity != 0;
  }
  // A plate slave at the address may have taken it while no station covers it.
  if (stored) RecordSet(target->kind, address, t, value);
  if (options_.report && set_events_ < 100000) {
    ++set_events_;
    Event(t, Format("host: Set%sAD(%s = %d) -> %u", target->kind == ao ? "Ao" : "Do",
                    AddressText(target->station, target->plate, target->kind, target->point).c_str(), value, result));
  }
}

void ChaosRunner::CommandStep(uint32_t t) {
  StationState& s = stations_[host_random_.Below(static_cast<uint32_t>(stations_.size()))];
  const int sp = s.plan->start_port;
  if (Covering(sp) != &s) return;
  const uint32_t step = host_random_.Below(4);
  if (step == 0) {
    const uint16_t a = static_cast<uint16_t>(host_random_.Chance(10) ? host_random_.Between(33, 300) : host_random_.Between(0, 32));
    if (d_.SetAoAD(Address(sp, 0, 0), &a) == 0) {
      s.params_a.insert(a & 0xFF);
      RecordSet(ao, Address(sp, 0, 0), t, a);  // a plate slave at the address takes it instead
    }
  } else if (step == 1) {
    const uint16_t b = static_cast<uint16_t>(host_random_.Chance(10) ? host_random_.Between(33, 300) : host_random_.Between(0, 32));
    if (d_.SetAoAD(Address(sp, 0, 1), &b) == 0) {
      s.params_b.insert(b & 0xFF);
      RecordSet(ao, Address(sp, 0, 1), t, b);
    }
  } else {
    const int32_t v = s.trigger == 0 ? 1 : 0;
    if (d_.SetDoAD(Address(sp, 0, 0), &v) == 0) {
      RecordSet(do_, Address(sp, 0, 0), t, v);
      if (s.trigger == 0 && v == 1) ++s.commands_requested;
      s.trigger = static_cast<uint8_t>(v);
      Event(t, Format("host: SLAVE%d command trigger %d", s.slave + 1, v));
    }
  }
}

void ChaosRunner::Observe(uint32_t t) {
  // The driver's exchange begins with its first area request once its
  // start-up is done, which may be well after the card itself runs.
  card_ran_ = card_ran_ || hw_.Card().Running();
  if (!card_running_ && card_ran_ && hw_.Card().AreaGrants() > 0) {
    card_running_ = true;
    card_running_ms_ = t;
    global_excuses_[card_wait_].to = t;  // the wait for the card, now over
    Event(t, "card running, the driver exchanging");
  }
  const bool fault = (LoadRelaxed(status_.fault_flags) & station_fault_bit) != 0;
  if (fault && !fault_seen_) {
    global_excuses_.push_back({t, UINT32_MAX});
    fault_interval_ = global_excuses_.size() - 1;
    Event(t, "driver: fault flag set");
  } else if (!fault && fault_seen_ && fault_interval_) {
    global_excuses_[*fault_interval_].to = t;
    fault_interval_.reset();
  }
  fault_seen_ = fault;
}

}  // namespace pbsim::chaos_run
