#include "iodb/station_index.h"

namespace pb {

uint16_t ScanPlateSlavesAt(const Iodb& db, uint32_t start_port, uint32_t plate_no) {
  uint16_t mask = 0;
  const int slaves = UsedPlateSlaves(db);
  for (int i = 0; i < slaves; ++i) {
    const PlateSlave& slave = db.PlateSlaves[i];
    if (slave.StartPort == start_port && slave.PlateNo == plate_no) mask = static_cast<uint16_t>(mask | 1u << i);
  }
  return mask;
}

uint16_t ScanPlateSlavesOnPort(const Iodb& db, uint32_t start_port) {
  uint16_t mask = 0;
  const int slaves = UsedPlateSlaves(db);
  for (int i = 0; i < slaves; ++i)
    if (db.PlateSlaves[i].StartPort == start_port) mask = static_cast<uint16_t>(mask | 1u << i);
  return mask;
}

uint16_t ScanStationsCovering(const Iodb& db, uint32_t station_number) {
  uint16_t mask = 0;
  const int stations = UsedCcStations(db);
  for (int i = 0; i < stations; ++i)
    if (Covers(db.CcStations[i], station_number)) mask = static_cast<uint16_t>(mask | 1u << i);
  return mask;
}

uint32_t ScanPlatesNumbered(const CcStation& station, uint32_t plate_no) {
  uint32_t mask = 0;
  const int plates = UsedPlates(station);
  for (int j = 0; j < plates; ++j)
    if (station.Plates[j].PlateNo.get() == plate_no) mask |= 1u << j;
  return mask;
}

void BuildStationIndex(Iodb& db) {
  StationIndex& index = db.Index;
  // Host calls that read the old key meanwhile scan the tables.
  index.Key.set(0);
  const uint64_t key = StationIndexKey(db);
  for (int s = 0; s < address_station_numbers; ++s)
    for (int p = 0; p < plates_per_station_number; ++p) index.SlavesAt[s][p].set(ScanPlateSlavesAt(db, s, p));
  for (int s = 0; s < indexed_station_numbers; ++s) {
    index.SlavesOnPort[s].set(ScanPlateSlavesOnPort(db, s));
    index.Covering[s].set(ScanStationsCovering(db, s));
  }
  index.Key.set_release(key);
}

void IndexStationPlates(CcStation& station) {
  station.PlateIndexKey.set(0);
  for (Relaxed<uint32_t>& mask : station.PlatesNumbered) mask.set(0);
  const int plates = UsedPlates(station);
  for (int j = 0; j < plates; ++j) {
    const uint32_t plate_no = station.Plates[j].PlateNo.get();
    if (plate_no < plate_numbers)
      station.PlatesNumbered[plate_no].set(station.PlatesNumbered[plate_no].get() | 1u << j);
  }
  station.PlateIndexKey.set_release(index_built | station.PlateCount.get());
}

}  // namespace pb
