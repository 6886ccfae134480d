// What point access and the queries share: the entry that decides an
// address, found through the station index (iodb/station_index.h).
#pragma once

#include <cstdint>

#include "iodb/iodb.h"
#include "iodb/station_index.h"
#include "iodb/tables.h"

namespace pb {

// The first CcStation that serves the station number decides every address
// under it; nullptr when none does.
inline CcStation* DecidingStation(uint32_t station_number) {
  uint32_t covering = StationsCovering(Db(), station_number);
  return covering == 0 ? nullptr : &Db().CcStations[TakeFirst(covering)];
}

}  // namespace pb
