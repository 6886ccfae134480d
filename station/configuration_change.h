// A station's change of configuration: the one way in which what decides its
// points changes. Offline, StationId, InputsRead, PlateCount and the plates
// change only through ChangeConfiguration, on the station's own thread, by
// this protocol:
//   1. the point answers of the station are cleared: calls take the walk;
//   2. the plate gate closes: no host store comes in, those under way end;
//   3. PlateListVersion turns odd: host reads under way will retry;
//   4. the new state is written; a new plate list takes each plate's values
//      from where the plate with its number stood (a plate new to the list
//      starts at 0), and the plates are indexed by number afresh;
//   5. PlateListVersion turns even, the gate opens, and the answers are
//      worked out for the new state.
// So that:
//   - a host read returns 0 only with a value read inside one even version,
//     in which the station was reached, configured and had an input block of
//     this plate list unpacked: a value the station sent for this plate;
//   - a host store returns 0 only having stored, inside the gate, into a
//     plate of the configuration as it stands; none lands in a place that
//     another plate takes, or past the plate count;
//   - a point's values stay with its plate number through every change.
#pragma once

#include <cstdint>

#include "iodb/iodb.h"

namespace pb {

// One plate as an accepted configuration block describes it.
struct PlateLayout {
  uint8_t plate_no;
  uint8_t type;  // with bit 7 set
  uint8_t status;
  uint8_t ai_count, di_count, ao_count, do_count;  // di_count and do_count: 16 a descriptor word
  uint16_t ai_register, di_register, ao_register, do_register;
};

// What decides a station's points.
struct StationConfiguration {
  uint16_t offline = 1;          // Offline
  uint16_t identity = 0;         // StationId; 0: not configured
  uint16_t plate_count = 0;      // PlateCount
  uint8_t inputs_read = 0;       // InputsRead
  const PlateLayout* plates = nullptr;  // plate_count new plates to take; nullptr: the plates stay
};

// The station's configuration as it stands (its plates staying).
StationConfiguration ConfigurationOf(const CcStation& station);

// Takes the station to the configuration `to`; nothing happens when it is
// the one that stands and brings no new plates.
void ChangeConfiguration(CcStation& station, const StationConfiguration& to);

// The changes the station thread makes.
inline StationConfiguration Unconfigured(const CcStation& station) {
  StationConfiguration to = ConfigurationOf(station);
  to.identity = 0;
  to.plate_count = 0;
  return to;
}
inline StationConfiguration Lost(const CcStation& station) {
  StationConfiguration to = Unconfigured(station);
  to.offline = 1;
  return to;
}

}  // namespace pb
