// The liveness check, once the faults have healed and the bounds have passed:
// every station that can be is cyclic again and has its outputs written,
// and every plate slave serves its values.
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

void ChaosRunner::CheckLiveness(uint32_t t) {
  ReadStationStates();
  Event(t, "liveness check");
  for (const StationState& s : stations_) {
    if (s.dead) continue;
    const uint16_t identity = s.plan->layouts[s.layout].identity;
    if (s.seen != "online" || s.seen_identity != identity)
      Fail(t, "liveness", Format("SLAVE%d (StartPort %d) is %s (identity 0x%04X), not cyclic with identity 0x%04X",
                                 s.slave + 1, s.plan->start_port, s.seen.c_str(), s.seen_identity, identity));
  }
  for (const auto& [key, sets] : host_sets_) {
    const int kind = static_cast<int>(key >> 16);
    const uint16_t address = static_cast<uint16_t>(key & 0xFFFF);
    const int station = address >> 12, index = address >> 8 & 0xF, point = address & 0xFF;
    const auto& [set_ms, value] = sets.back();
    const std::string name = AddressText(station, index, kind, point);
    // A plate slave at the address answers before any station while the bus
    // is up; where both serve it, the host cannot tell which one took a value.
    const PlateSlaveState* slave = nullptr;
    for (const PlateSlaveState& p : plate_slaves_)
      if (slave == nullptr && p.plan->station_no == station && p.plan->plate_no == index) slave = &p;
    StationState* s = Covering(station);
    if (slave != nullptr && s != nullptr) continue;
    if (slave != nullptr) {
      const PlateSlaveState& p = *slave;
      if (p.model == nullptr || point >= (kind == ao ? p.plan->ao : p.plan->do_)) continue;
      const int32_t has = kind == ao ? p.model->AnalogOutput(point) : p.model->DigitalOutput(point) ? 1 : 0;
      if (kind == ao ? has != static_cast<uint16_t>(value) : (has != 0) != (value != 0))
        Fail(t, "liveness", Format("%s: the host set %d at %s, SLAVE%d has %d", name.c_str(), value,
                                   FormatMs(set_ms).c_str(), p.slave + 1, has));
      continue;
    }
    if (s == nullptr || IsCommandPoint(station, index, kind, point)) continue;
    if (s->dead || s->model == nullptr) continue;
    const int plate_no = index + 16 * (station - s->plan->start_port);
    for (size_t j = 0; j < s->current.size(); ++j) {
      const PlateLife& life = s->plates[static_cast<size_t>(s->current[j])];
      if (life.plate.plate_no != plate_no) continue;
      if (point >= (kind == ao ? life.plate.ao_count : 16 * life.plate.do_words)) break;
      // A plate gone from the station after the set comes back with its outputs at 0.
      bool left = false;
      for (const PlateLife& other : s->plates)
        if (other.plate.plate_no == plate_no && (other.died_ms != UINT32_MAX || other.born_ms > set_ms) &&
            other.died_ms >= set_ms)
          left = true;
      const int32_t has = kind == ao ? s->model->AnalogOutput(static_cast<int>(j), point)
                                     : s->model->DigitalOutput(static_cast<int>(j), point) ? 1 : 0;
      const bool same = kind == ao ? has == static_cast<uint16_t>(value) : (has != 0) == (value != 0);
      if (!same && !(left && has == 0))
        Fail(t, "liveness", Format("%s: the host set %d at %s, SLAVE%d plate_no %d has %d", name.c_str(), value,
                                   FormatMs(set_ms).c_str(), s->slave + 1, plate_no, has));
      break;  // the first plate with the number takes the values
    }
  }
}

}  // namespace pbsim::chaos_run
