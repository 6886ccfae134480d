// The used part of each table, and which station numbers a CcStation serves.
// Every count is held to its table, whatever a station or a bad table says.
// The table counts are read with acquire: the load publishes each entry by
// its count, and a host thread may ask while InitIODB runs on another.
#pragma once

#include <algorithm>
#include <cstdint>

#include "iodb/iodb.h"
#include "iodb/limits.h"

namespace pb {

inline int UsedPlateSlaves(const Iodb& db = Db()) {
  return std::clamp<int32_t>(db.PlateSlaveCount.get_acquire(), 0, plate_slaves_max);
}
inline int UsedCcStations(const Iodb& db = Db()) {
  return std::clamp<int32_t>(db.CcStationCount.get_acquire(), 0, cc_stations_max);
}
// A station reports its own plate count; a wrong one must not walk past Plates[].
inline int UsedPlates(const CcStation& station) {
  return std::min<int>(station.PlateCount.get(), station_plates_max);
}
inline int UsedPoints(int count) { return std::clamp(count, 0, points_per_kind_max); }

// A CcStation serves StartPort and StartPort + 1.
inline bool Covers(const CcStation& station, uint32_t station_number) {
  return station.StartPort <= station_number &&
         station_number < static_cast<uint32_t>(station.StartPort) + station_numbers_per_cc_station;
}

}  // namespace pb
