#include "station/configuration_change.h"

#include <algorithm>

#include "iodb/plate_gate.h"
#include "iodb/point_answers.h"
#include "iodb/station_index.h"
#include "iodb/tables.h"

namespace pb {

namespace {

// Where the values of each plate of a new list come from: the position that
// the same plate held in the list whose values Plates[] holds, or -1 for a
// plate new to the list. Of several plates with one number, the k-th of the
// new list is the k-th of the old one.
void ValueSources(const CcStation& station, const PlateLayout* plates, int count, int* sources) {
  const int old_count = std::min<int>(station.ValuePlateCount, station_plates_max);
  bool taken[station_plates_max] = {};
  for (int j = 0; j < count; ++j) {
    sources[j] = -1;
    for (int i = 0; i < old_count; ++i) {
      if (!taken[i] && station.Plates[i].PlateNo.get() == plates[j].plate_no) {
        taken[i] = true;
        sources[j] = i;
        break;
      }
    }
  }
}

// Each plate's values follow it to its new position: the outputs the host
// set, and the inputs until the next input block replaces them. A plate new
// to the list starts with every value at 0.
void MoveValues(CcStation& station, const int* sources, int count) {
  for (int j = 0; j < count; ++j) {
    if (sources[j] < 0 || sources[j] == j) continue;
    const StationPlate& from = station.Plates[sources[j]];
    PlateValues& kept = station.MovedValues[j];
    for (int k = 0; k < points_per_kind_max; ++k) {
      kept.Ai[k] = from.Ai[k].get();
      kept.Di[k] = from.Di[k].get();
      kept.Ao[k] = from.Ao[k].get();
      kept.Do[k] = from.Do[k].get();
    }
  }
  for (int j = 0; j < count; ++j) {
    if (sources[j] == j) continue;
    StationPlate& to = station.Plates[j];
    const bool kept = sources[j] >= 0;
    const PlateValues& values = station.MovedValues[j];
    for (int k = 0; k < points_per_kind_max; ++k) {
      to.Ai[k].set(kept ? values.Ai[k] : uint16_t{0});
      to.Di[k].set(kept ? values.Di[k] : 0);
      to.Ao[k].set(kept ? values.Ao[k] : uint16_t{0});
      to.Do[k].set(kept ? values.Do[k] : 0);
    }
  }
  station.ValuePlateCount = static_cast<uint16_t>(count);
}

void TakePlates(CcStation& station, const PlateLayout* plates, int count) {
  int sources[station_plates_max];
  ValueSources(station, plates, count, sources);
  MoveValues(station, sources, count);
  for (int j = 0; j < count; ++j) {
    const PlateLayout& p = plates[j];
    StationPlate& plate = station.Plates[j];
    plate.PlateNo.set(p.plate_no);
    plate.Type.set(p.type);
    plate.Status.set(p.status);
    plate.DiCount.set(p.di_count);
    plate.AiCount.set(p.ai_count);
    plate.DoCount.set(p.do_count);
    plate.AoCount.set(p.ao_count);
    plate.AiRegister.set(p.ai_register);
    plate.DiRegister.set(p.di_register);
    plate.AoRegister.set(p.ao_register);
    plate.DoRegister.set(p.do_register);
  }
}

bool Stands(const CcStation& station, const StationConfiguration& to) {
  return to.plates == nullptr && station.Offline.get() == to.offline && station.StationId.get() == to.identity &&
         station.PlateCount.get() == to.plate_count && station.InputsRead.get() == to.inputs_read;
}

}  // namespace

StationConfiguration ConfigurationOf(const CcStation& station) {
  StationConfiguration c;
  c.offline = station.Offline.get();
  c.identity = station.StationId.get();
  c.plate_count = station.PlateCount.get();
  c.inputs_read = station.InputsRead.get();
  return c;
}

void ChangeConfiguration(CcStation& station, const StationConfiguration& to) {
  if (Stands(station, to)) return;
  const bool plates_change = to.plates != nullptr || station.PlateCount.get() != to.plate_count;
  BeginStationChange(station);
  ClosePlateGate(station);
  BeginPlateChange(station);
  if (to.plates != nullptr) TakePlates(station, to.plates, std::min<int>(to.plate_count, station_plates_max));
  station.PlateCount.set(to.plate_count);
  station.StationId.set(to.identity);
  station.InputsRead.set(to.inputs_read);
  station.Offline.set(to.offline);
  if (plates_change) IndexStationPlates(station);
  EndPlateChange(station);
  OpenPlateGate(station);
  EndStationChange(station);
}

}  // namespace pb
