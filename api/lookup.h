// What point access and the queries share: the entry that decides an
// address, found through the station index (iodb/station_index.h).
#pragma once

#include <bit>
#include <cstdint>

#include "iodb/iodb.h"
#include "iodb/station_index.h"
#include "iodb/tables.h"

namespace pb {

// The first of the CcStations that serve a station number (a mask as the
// station index gives it) decides every address under it; nullptr when none does.
inline CcStation* DecidingStation(Iodb& db, uint32_t covering) {
  return covering == 0 ? nullptr : &db.CcStations[std::countr_zero(covering)];
}

}  // namespace pb
