// The output invariants (chaos_invariants.h): what the plates received,
// held against what the host stored. Safety: every word a plate slave took
// in a bus cycle, and every output of a whole block a station took, is one
// the host stored for the address. Delivery: a store the driver took reaches
// its plate, while the station stays configured.
#include <algorithm>

#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

// Values a plate may hold for a host address: 0, or one the host stored.
bool ChaosRunner::OutputAllowed(int kind, int station, int plate, int point, int32_t value) const {
  if (value == 0) return true;
  if (station > 15 || plate > 15) return false;
  const uint32_t key = OutputKey(kind, Address(station, plate, point));
  if (const auto pending = second_pending_.find(key); pending != second_pending_.end())
    for (const int32_t v : pending->second)
      if (kind == ao ? static_cast<uint16_t>(v) == value : v != 0) return true;
  const auto found = host_stores_.find(key);
  if (found == host_stores_.end()) return false;
  for (const HostStore& s : found->second)
    if (kind == ao ? static_cast<uint16_t>(s.value) == value : s.value != 0) return true;
  return false;
}

void ChaosRunner::CheckOutputs(uint32_t t) {
  CheckStationBlocks(t);
  CheckPlateSlaveOutputs(t);
  CheckDeliveries(t);
}

void ChaosRunner::CheckStationBlocks(uint32_t t) {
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
          Fail(t, invariant::output_safety,
               Format("SLAVE%d plate_no %d ao%d received %d, which the host never stored for %s", s.slave + 1,
                      plate.plate_no, k, v, reachable ? AddressText(station, index, ao, k).c_str() : "any address"));
      }
      for (int k = 0; k < 16 * plate.do_words; ++k) {
        const bool on = s.model->DigitalOutput(static_cast<int>(j), k);
        const bool command = reachable && IsCommandPoint(station, index, do_, k);
        if (on && (!reachable || command || !OutputAllowed(do_, station, index, k, 1)))
          Fail(t, invariant::output_safety,
               Format("SLAVE%d plate_no %d do%d is on, which the host never stored for %s", s.slave + 1, plate.plate_no,
                      k, reachable ? AddressText(station, index, do_, k).c_str() : "any address"));
      }
    }
  }
}

// Every change of a plate slave's outputs, bus cycle by bus cycle.
void ChaosRunner::CheckPlateSlaveOutputs(uint32_t t) {
  for (PlateSlaveState& p : plate_slaves_) {
    if (p.model == nullptr) continue;
    const uint32_t cycles = p.model->OutputCycles();
    if (cycles == p.output_cycles) continue;
    slave_cycles_checked_ += cycles - p.output_cycles;
    p.output_cycles = cycles;
    if (p.model->TakeOutputChanges(p.output_changes) != 0)
      Fail(t, invariant::output_safety, Format("SLAVE%d (plate slave): more output changes than the record keeps", p.slave + 1));
    for (const pb::sim::PlateOutputChange& c : p.output_changes) {
      const int kind = c.digital ? do_ : ao;
      if (OutputAllowed(kind, p.plan->station_no, p.plan->plate_no, c.index, c.value)) continue;
      if (c.digital)
        Fail(t, invariant::output_safety,
             Format("SLAVE%d (plate slave) do%d went on at %s, which the host never stored", p.slave + 1, c.index,
                    FormatMs(c.tick - start_tick_).c_str()));
      else
        Fail(t, invariant::output_safety,
             Format("SLAVE%d (plate slave) ao%d received %u at %s, which the host never stored for it", p.slave + 1,
                    c.index, c.value, FormatMs(c.tick - start_tick_).c_str()));
    }
  }
}

// A store is looked at once its station's delivery bound has passed since it
// returned, and again later for as long as the threads that carry it were
// held back meanwhile. Only while the station is steady: no fault or change
// of its own, none of the card or the host, and configured as the host sees
// it since before the store.
void ChaosRunner::CheckDeliveries(uint32_t t) {
  uint32_t last_key = UINT32_MAX;
  while (!deliveries_.empty() && deliveries_.top().first <= t) {
    const uint32_t key = deliveries_.top().second;
    deliveries_.pop();
    if (key == last_key) continue;  // a store into the same output, due at the same look
    last_key = key;
    const uint16_t address = static_cast<uint16_t>(key & 0xFFFF);
    StationState* s = Covering(address >> 12);
    if (s == nullptr || s->dead || s->model == nullptr) continue;
    const uint32_t bound = s->bounds.delivery_ms;
    if (t < bound) continue;
    uint32_t by = t - bound, held = 0;
    for (int round = 0; round < 64 && preemptions_.On(); ++round) {
      held = preemptions_.HeldMs(card_thread_context, StationThreadContext(EntryOf(*s)), by, t);
      const uint32_t next = t > bound + held ? t - bound - held : 0;
      if (next == by) break;
      by = next;
    }
    // The latest store that had returned by then must be on the plate, or a later one.
    const HostStore* latest = nullptr;
    for (const HostStore& store : host_stores_[key])
      if (store.sure && store.end_ms <= by && (latest == nullptr || store.begin > latest->begin)) latest = &store;
    if (latest == nullptr) {
      deliveries_.push({t + host_cycle_ms, key});  // the threads were held back: later
      continue;
    }
    // Held back, the threads live behind the clock: the excuses' tails reach that much later.
    if (!OutputsSteady(*s, t) || (held > 0 && t > held && !OutputsSteady(*s, t - held))) continue;
    if (s->online_since > latest->end_ms) continue;
    ++deliveries_checked_;
    std::string why;
    if (!Delivered(key, by, why)) Fail(t, invariant::store_delivery, why);
  }
}

bool ChaosRunner::Delivered(uint32_t key, uint32_t by_ms, std::string& why) {
  const int kind = static_cast<int>(key >> 16);
  const uint16_t address = static_cast<uint16_t>(key & 0xFFFF);
  const int station = address >> 12, index = address >> 8 & 0xF, point = address & 0xFF;
  const Stores& stores = host_stores_[key];
  const uint64_t latest_begin = LatestBegin(stores, by_ms);
  if (latest_begin == 0) return true;  // no store the driver surely took
  // A plate slave at the address answers before any station while the bus
  // is up; where both serve it, the host cannot tell which one took a value.
  const PlateSlaveState* slave = nullptr;
  for (const PlateSlaveState& p : plate_slaves_)
    if (slave == nullptr && p.plan->station_no == station && p.plan->plate_no == index) slave = &p;
  const StationState* s = Covering(station);
  if (slave != nullptr && s != nullptr) return true;
  int32_t has = 0;
  std::string plate;
  if (slave != nullptr) {
    if (slave->model == nullptr || point >= (kind == ao ? slave->plan->ao : slave->plan->do_)) return true;
    has = kind == ao ? slave->model->AnalogOutput(point) : slave->model->DigitalOutput(point) ? 1 : 0;
    plate = Format("SLAVE%d", slave->slave + 1);
  } else {
    if (s == nullptr || IsCommandPoint(station, index, kind, point) || s->dead || s->model == nullptr) return true;
    const int plate_no = index + 16 * (station - s->plan->start_port);
    const HostStore* first = nullptr;
    for (const HostStore& store : stores)
      if (store.end >= latest_begin && (first == nullptr || store.begin < first->begin)) first = &store;
    if (first == nullptr) return true;
    size_t j = 0;
    while (j < s->current.size() && s->plates[static_cast<size_t>(s->current[j])].plate.plate_no != plate_no) ++j;
    if (j == s->current.size()) return true;  // the first plate with the number takes the values
    const PlateLife& life = s->plates[static_cast<size_t>(s->current[j])];
    if (point >= (kind == ao ? life.plate.ao_count : 16 * life.plate.do_words)) return true;
    // A plate gone from the station since comes back with its outputs at 0.
    bool left = false;
    for (const PlateLife& other : s->plates)
      if (other.plate.plate_no == plate_no && (other.died_ms != UINT32_MAX || other.born_ms > first->end_ms) &&
          other.died_ms >= first->end_ms)
        left = true;
    has = kind == ao ? s->model->AnalogOutput(static_cast<int>(j), point)
                     : s->model->DigitalOutput(static_cast<int>(j), point) ? 1 : 0;
    if (left && has == 0) return true;
    plate = Format("SLAVE%d plate_no %d", s->slave + 1, plate_no);
  }
  // The values it may hold, each with the last time a store of it returned.
  std::vector<std::pair<int32_t, uint32_t>> may;
  // A call of the second host thread under way (real time) may have stored already.
  if (const auto pending = second_pending_.find(key); pending != second_pending_.end())
    for (const int32_t v : pending->second)
      if (kind == ao ? has == static_cast<uint16_t>(v) : (has != 0) == (v != 0)) return true;
  for (const HostStore& store : stores) {
    if (store.end < latest_begin) continue;
    const bool same = kind == ao ? has == static_cast<uint16_t>(store.value) : (has != 0) == (store.value != 0);
    if (same) return true;
    auto it = std::find_if(may.begin(), may.end(), [&](const auto& m) { return m.first == store.value; });
    if (it == may.end()) may.emplace_back(store.value, store.end_ms);
    else it->second = std::max(it->second, store.end_ms);
  }
  std::string values;
  for (const auto& [value, end_ms] : may)
    values += Format("%s%d (returned at %s)", values.empty() ? "" : " or ", value, FormatMs(end_ms).c_str());
  why = Format("%s: the host stored %s, %s has %d", AddressText(station, index, kind, point).c_str(), values.c_str(),
               plate.c_str(), has);
  return false;
}

}  // namespace pbsim::chaos_run

