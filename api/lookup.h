// The table walks that point access and the queries share. Every count is
// read once and held to its table, whatever a station or a bad table says.
// The table counts are read with acquire: the load publishes each entry by
// its count, and a host thread may ask while InitIODB runs on another.
#pragma once

#include <algorithm>
#include <cstdint>

#include "iodb/iodb.h"
#include "iodb/planted_fault.h"
#include "iodb/limits.h"

namespace pb {

inline int UsedPlateSlaves() {
  return std::clamp<int32_t>(Db().PlateSlaveCount.get_acquire(), 0, plate_slaves_max);
}
inline int UsedCcStations() {
  return std::clamp<int32_t>(Db().CcStationCount.get_acquire(), 0, cc_stations_max);
}
// A station reports its own plate count; a wrong one must not walk past Plates[].
inline int UsedPlates(const CcStation& station) {
  return std::min<int>(station.PlateCount.get(), station_plates_max);
}
inline int UsedPoints(uint8_t count) { return std::min<int>(count, points_per_kind_max); }

// A CcStation serves StartPort and StartPort + 1.
inline bool Covers(const CcStation& station, uint32_t station_number) {
  return station.StartPort <= station_number &&
         station_number < static_cast<uint32_t>(station.StartPort) + station_numbers_per_cc_station;
}

// Index under a covered station number: plates 16 to 31 answer under StartPort + 1.
inline int32_t PlateIndexUnder(const CcStation& station, uint16_t plate_no, uint32_t station_number) {
  if (Planted(PlantedFault::wrong_plate)) return plate_no % plates_per_station_number;
  return static_cast<int32_t>(plate_no) -
         plates_per_station_number * static_cast<int32_t>(station_number - station.StartPort);
}

}  // namespace pb
