// The chaos host: its cycle of heartbeat, point reads and writes and station
// commands, and what it sees of the stations through GetPlInfo.
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "tools/pbsim/chaos/chaos_invariants.h"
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
  // The host's own bit of offset 33 closes the gate as the fault flag does.
  if (blocked_)
    OrRelaxed(status_.fault_flags, host_block_bit);
  else
    AndRelaxed(status_.fault_flags, static_cast<uint8_t>(~host_block_bit));
  // The host clears the fault flag now and then while faults come, and on
  // every cycle once they have healed, so that the output gate opens again.
  if (Quiet(t) || t >= next_flag_clear_) {
    if (LoadRelaxed(status_.fault_flags) & station_fault_bit) {
      flag_seen_set_.push_back(Now());
      // Set since the last look found it clear, and no look found it set: a
      // host held in its calls comes to clear it first. The gate was closed
      // meanwhile all the same.
      if (!fault_seen_) gate_excuses_.push_back({fault_clear_look_ms_, Now()});
      AndRelaxed(status_.fault_flags, static_cast<uint8_t>(~station_fault_bit));
      Event(t, "host: clears the fault flag");
    }
    next_flag_clear_ = t + plan_.fault_flag_clear_every_ms;
  }
  host_ = Look(status_);
  WatchHostRecord(t);
  // A host that keeps to its stores asks for the stations' states now and
  // then only: its calls are its stores.
  if (focus_ != ChaosHostFocus::stores || (t / host_cycle_ms) % 10 == 0) ReadStationStates();
  if (Quiet(t)) return;
  RedundancyStep(t);
  for (const ChaosHostBurst& b : plan_.bursts) {
    if (t < b.from_ms || t >= b.to_ms) continue;
    set_credit_ += static_cast<uint32_t>(b.sets_per_s) * host_cycle_ms;
    command_credit_ += static_cast<uint32_t>(b.commands_per_s) * host_cycle_ms;
  }
  // Held back in its calls, the host is late: it leaves the rest of this
  // cycle's calls, as a host that keeps its cycle does.
  auto late = [&] { return Now() >= t + host_cycle_ms; };
  if (focus_ != ChaosHostFocus::reads)
    for (; set_credit_ >= 1000 && !late(); set_credit_ -= 1000) SetOneOutput(t);
  set_credit_ %= 1000;
  for (; command_credit_ >= 1000 && !late(); command_credit_ -= 1000) CommandStep(t);
  command_credit_ %= 1000;
  if (focus_ == ChaosHostFocus::reads || refresh_keys_.empty()) return;
  // The outputs it writes every cycle, each with the value it stored there
  // last; a host that keeps to its stores writes them again and again, and
  // for half a second of every second one of them with a new value each
  // cycle: its station keeps writing, then is quiet.
  if (focus_ == ChaosHostFocus::stores && (t / 500) % 2 == 0) {
    const uint32_t key = refresh_keys_[host_random_.Below(static_cast<uint32_t>(refresh_keys_.size()))];
    const int kind = static_cast<int>(key >> 16);
    // Keys come into refresh_keys_ only with a store recorded.
    Store(kind, static_cast<uint16_t>(key & 0xFFFF),
          kind == ao ? ChaosDataWord(host_random_) : host_stores_[key].back().value == 0 ? 1 : 0);
  }
  const int rounds = focus_ == ChaosHostFocus::stores ? 4 : 1;
  for (int round = 0; round < rounds; ++round)
    for (const uint32_t key : std::vector<uint32_t>(refresh_keys_)) {
      if (late()) return;
      Store(static_cast<int>(key >> 16), static_cast<uint16_t>(key & 0xFFFF), host_stores_[key].back().value);
    }
}

// Offline / unconfigured / identity of every station as the driver tells it.
void ChaosRunner::ReadStationStates() {
  uint8_t info[1105] = {};
  // What runs while the call is held back may change what it reports.
  states_switches_ = preemptions_.Switches();
  states_advances_ = advances_;
  const uint16_t length = d_.GetPlInfo(info);
  AfterCall();
  const uint32_t now = Now();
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
    if (identity != 0 && identity != s.seen_identity) CheckIdentity(s, identity, now);
    CheckLostOffline(s, state, now);
    if (state != "online" || identity != s.seen_identity) s.online_since = state == "online" ? now : UINT32_MAX;
    s.seen_identity = identity;
    if (state != s.seen) {
      Event(now, Format("driver: SLAVE%d %s -> %s", s.slave + 1, s.seen.c_str(), state.c_str()) +
                     (identity ? Format(" (identity 0x%04X)", identity) : ""));
      s.seen = state;
    }
  }
  WatchStationStates(now);
  // Judged only where nothing ran while the call was held back.
  if (preemptions_.Switches() == states_switches_ && !preemptions_.LibraryThreadHeld(now, now))
    CheckPlInfo(info, length, now);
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
  if (target->kind == ao) {
    value = ChaosDataWord(host_random_);
  } else {
    const uint32_t pick = host_random_.Below(20);
    value = pick < 9 ? 0 : pick < 18 ? 1 : pick == 18 ? 2 : -1;
  }
  const uint16_t result = Store(target->kind, address, value);
  // The outputs the host writes again every cycle: the last ones it stored into.
  const uint32_t key = OutputKey(target->kind, address);
  if (!host_stores_[key].empty() && plan_.refresh_outputs > 0) {
    refresh_keys_.erase(std::remove(refresh_keys_.begin(), refresh_keys_.end(), key), refresh_keys_.end());
    refresh_keys_.push_back(key);
    if (refresh_keys_.size() > static_cast<size_t>(plan_.refresh_outputs)) refresh_keys_.erase(refresh_keys_.begin());
  }
  if (options_.report && set_events_ < 100000) {
    ++set_events_;
    Event(t, Format("host: Set%sAD(%s = %d) -> %u", target->kind == ao ? "Ao" : "Do",
                    AddressText(target->station, target->plate, target->kind, target->point).c_str(), value, result));
  }
}

// The driver took a store that returned 0 (a plate slave at the address
// may have taken it while no station covers it). One that returned 0xFF it
// took for a faulted plate of a configured station, and not for a station
// unconfigured or in the middle of a change: the store counts as maybe taken,
// unless the station stood unconfigured as the host last saw it and nothing
// ran since, or surely taken where it stood configured, nothing ran since,
// and no library thread stands held in the middle of a change.
void ChaosRunner::RecordIfTaken(int kind, uint16_t address, uint16_t result, HostStore store, bool ran,
                                uint32_t begin_ms) {
  if (result == 0) NoteCommandPointStore(kind, address, store.value, {begin_ms, store.end_ms});
  if (result != 0 && result != 0xFF) return;
  if (result == 0xFF) {
    const StationState* c = Covering(address >> 12);
    const bool configured = c != nullptr && c->seen_identity != 0;
    ran = ran || preemptions_.Switches() != states_switches_ || advances_ != states_advances_;
    if (!configured && !ran) return;
    store.sure = configured && !ran && !preemptions_.LibraryThreadHeld(store.end_ms, store.end_ms);
  }
  RecordStore(kind, address, store);
}

uint16_t ChaosRunner::SetOutput(int kind, uint16_t address, int32_t value) {
  if (kind != ao) return d_.SetDoAD(address, &value);
  const uint16_t v = static_cast<uint16_t>(value);
  return d_.SetAoAD(address, &v);
}

uint16_t ChaosRunner::Store(int kind, uint16_t address, int32_t value, bool contended) {
  HostStore store;
  store.value = value;
  store.begin = ++calls_;
  store_under_way_ = {contended, false, kind, address, value};
  const uint32_t begin_ms = Now();
  const uint32_t switches = preemptions_.Switches();
  const uint16_t result = SetOutput(kind, address, value);
  store_under_way_.active = false;
  store.end = ++calls_;
  AfterCall();
  CheckPointResult(kind, address, result, begin_ms, switches);
  store.end_ms = Now();
  RecordIfTaken(kind, address, result, store, false, begin_ms);
  return result;
}

void ChaosRunner::RecordStore(int kind, uint16_t address, const HostStore& store) {
  const uint32_t key = OutputKey(kind, address);
  host_stores_[key].push_back(store);
  // Station outputs are looked at for delivery once their bound has passed.
  const StationState* s = Covering(address >> 12);
  if (s != nullptr && !IsCommandPoint(address >> 12, address >> 8 & 0xF, kind, address & 0xFF))
    deliveries_.push({store.end_ms + s->bounds.delivery_ms, key});
}

// Called on the thread that drives the schedule each time the tick moves.
// While the first host thread's store is held back in the middle of its
// call, the second one may store into the same output: its call runs whole
// now, between two steps of the first one's.
void PROFIBUSDRV_CALL ChaosRunner::TickMoved(void* self, uint32_t tick) {
  auto& runner = *static_cast<ChaosRunner*>(self);
  StoreUnderWay& first = runner.store_under_way_;
  if (!first.active || first.second_done) return;
  first.second_done = true;
  // Into each output at most once a window: what it stored would otherwise
  // be stored over again before the plate had to show the first thread's value.
  const uint32_t key = OutputKey(first.kind, first.address);
  if (runner.second_keys_.count(key) != 0 || !runner.second_random_.Chance(runner.plan_.second_host_percent)) return;
  runner.second_keys_.insert(key);
  runner.SecondStore(tick);
}

void ChaosRunner::SecondStore(uint32_t tick) {
  const StoreUnderWay& first = store_under_way_;
  const int kind = first.kind;
  const uint16_t address = first.address;
  // Mostly another value than the first thread's; now and then the same.
  int32_t value = first.value;
  if (!second_random_.Chance(20)) value = kind == ao ? ChaosDataWord(second_random_) : first.value == 0 ? 1 : 0;
  HostStore store;
  store.value = value;
  store.begin = ++calls_;
  uint16_t result = 0;
  second_->Run([&] { result = SetOutput(kind, address, value); });
  store.end = ++calls_;
  store.end_ms = tick;
  ++second_stores_;
  RecordIfTaken(kind, address, result, store, true, tick);  // the first thread is held: the schedule ran
  if (options_.report && set_events_ < 100000) {
    ++set_events_;
    Event(tick, Format("second host: Set%sAD(%s = %d) -> %u, inside the first one's store", kind == ao ? "Ao" : "Do",
                       AddressText(address >> 12, address >> 8 & 0xF, kind, address & 0xFF).c_str(), value, result));
  }
}

// Real time: the second host thread, on its own, stores now and then into
// one of the outputs the first one keeps writing, while the faults come.
// Each store is announced before its call, so that the plate may show its
// value from then on, and recorded once it returned.
void ChaosRunner::SecondHostStep(ChaosRandom& random) {
  std::this_thread::sleep_for(std::chrono::milliseconds(random.Between(1, 20)));
  std::unique_lock lock(second_mutex_);
  if (!second_active_ || second_targets_.empty() || !random.Chance(plan_.second_host_percent)) return;
  const uint32_t key = second_targets_[random.Below(static_cast<uint32_t>(second_targets_.size()))];
  const int kind = static_cast<int>(key >> 16);
  const uint16_t address = static_cast<uint16_t>(key & 0xFFFF);
  SecondRecord record;
  record.key = key;
  record.store.value = kind == ao ? ChaosDataWord(random) : static_cast<int32_t>(random.Below(2));
  record.store.begin = ++calls_;
  second_records_.push_back(record);
  lock.unlock();
  const int32_t value = record.store.value;
  const uint16_t result = SetOutput(kind, address, value);
  const uint64_t end = ++calls_;
  const uint32_t end_ms = Now();
  lock.lock();
  // Found by its begin: the first thread takes the records that are done meanwhile.
  for (SecondRecord& done : second_records_) {
    if (done.store.begin != record.store.begin) continue;
    done.store.end = end;
    done.store.end_ms = end_ms;
    done.result = result;
    done.done = true;
  }
}

// The first host thread takes what the second one stored, and tells it
// which outputs it keeps writing.
void ChaosRunner::TakeSecondStores() {
  if (!real_time_ || second_ == nullptr) return;
  std::vector<SecondRecord> done;
  {
    std::lock_guard lock(second_mutex_);
    second_targets_ = refresh_keys_;
    second_active_ = !Quiet(Now());
    second_pending_.clear();
    std::vector<SecondRecord> under_way;
    for (SecondRecord& r : second_records_) {
      if (r.done)
        done.push_back(r);
      else
        under_way.push_back(r);
    }
    second_records_ = std::move(under_way);
    for (const SecondRecord& r : second_records_) second_pending_[r.key].push_back(r.store.value);
  }
  for (const SecondRecord& r : done) {
    ++second_stores_;
    // Its call ran beside everything else: a 0xFF is never sure.
    RecordIfTaken(static_cast<int>(r.key >> 16), static_cast<uint16_t>(r.key & 0xFFFF), r.result, r.store, true, 0);
  }
}

void ChaosRunner::CommandStep(uint32_t t) {
  StationState& s = stations_[host_random_.Below(static_cast<uint32_t>(stations_.size()))];
  const int sp = s.plan->start_port;
  if (Covering(sp) != &s) return;
  const uint32_t step = host_random_.Below(4);
  if (step == 0) {
    const uint16_t a = static_cast<uint16_t>(host_random_.Chance(10) ? host_random_.Between(33, 300) : host_random_.Between(0, 32));
    Store(ao, Address(sp, 0, 0), a, false);
  } else if (step == 1) {
    const uint16_t b = static_cast<uint16_t>(host_random_.Chance(10) ? host_random_.Between(33, 300) : host_random_.Between(0, 32));
    Store(ao, Address(sp, 0, 1), b, false);
  } else {
    // Now and then a value that only sets the trigger to its low byte
    // (0x101 has low byte 1), or 1 again while it holds 1.
    static constexpr int32_t others[] = {1, 2, 0x101, 0x100, -1, 0x201};
    int32_t v = s.trigger == 0 ? 1 : 0;
    if (host_random_.Chance(30)) v = others[host_random_.Below(6)];
    if (Store(do_, Address(sp, 0, 0), v, false) == 0) {
      s.trigger = static_cast<uint8_t>(v);
      Event(t, Format("host: SLAVE%d command trigger %d", s.slave + 1, v));
    }
  }
}

void ChaosRunner::NoteCommandPointStore(int kind, uint16_t address, int32_t value, Interval call) {
  const int station = address >> 12, plate = address >> 8 & 0xF, point = address & 0xFF;
  if (!IsCommandPoint(station, plate, kind, point)) return;
  StationState& s = *Covering(station);
  if (kind == ao) {
    (point == 0 ? s.params_a : s.params_b).insert(value & 0xFF);
    return;
  }
  // A request only from exactly 1 onto a trigger of 0; every value leaves
  // its low byte there, unless a plate slave at the address took the store.
  if (value == 1 && s.triggers.count(0) != 0) {
    ++s.commands_requested;
    s.requests.push_back(call);
  }
  const bool slave_may_take = std::any_of(plate_slaves_.begin(), plate_slaves_.end(), [&](const PlateSlaveState& p) {
    return p.plan->station_no == station && p.plan->plate_no == 0 && p.plan->do_ > 0;
  });
  if (!slave_may_take) s.triggers.clear();
  s.triggers.insert(static_cast<uint8_t>(value));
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
  if (fault) flag_seen_set_.push_back(t);
  if (fault && !fault_seen_) {
    // The driver may have set it at any time since the last look found it
    // clear: a host held in its cycle looks that much later, and the gate
    // has been closed meanwhile.
    gate_excuses_.push_back({fault_clear_look_ms_, UINT32_MAX});
    fault_interval_ = gate_excuses_.size() - 1;
    Event(t, "driver: fault flag set");
  } else if (!fault && fault_seen_ && fault_interval_) {
    gate_excuses_[*fault_interval_].to = t;
    fault_interval_.reset();
  }
  fault_seen_ = fault;
  if (!fault) fault_clear_look_ms_ = t;
}

// About once in 15 s the host commands the board main or standby, or
// passes a mode the board does not know (bit 7 clear): the driver stores
// it, and the watchdog writes it from then on with bit 7 set.
void ChaosRunner::RedundancyStep(uint32_t t) {
  if (redundancy_random_.Below(1500) != 0) return;
  const uint32_t kind = redundancy_random_.Below(5);
  const uint8_t mode = kind < 2   ? redundancy_main
                       : kind < 4 ? redundancy_standby
                                  : static_cast<uint8_t>(redundancy_random_.Below(redundancy_main));
  const uint32_t from = Now();
  const uint16_t result = d_.SwitchToXXXX(mode);
  AfterCall();
  watchdog_.switches.push_back({from, Now(), mode});
  host_.redundancy_mode = mode;
  Event(t, Format("host: SwitchToXXXX(0x%02X) -> %u", mode, result));
  if (mode != redundancy_main && mode != redundancy_standby && result != redundancy_unknown_mode)
    Fail(t, invariant::watchdog, Format("SwitchToXXXX(0x%02X) answered %u, not %u", mode, result, redundancy_unknown_mode));
}

}  // namespace pbsim::chaos_run
