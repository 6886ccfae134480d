// The station-online masks in the host's status record. Called by the card
// thread, the plate thread and every station thread, possibly at once: each
// bit is one atomic OR or AND of its mask word, so concurrent callers never
// undo each other's bits for other stations.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "iodb/iodb.h"
#include "iodb/limits.h"
#include "iodb/station_index.h"

namespace pb {
namespace {

// Only stations 1 to 16 own a bit: bit s - 1.
constexpr uint32_t masked_station_first = 1;
constexpr uint32_t masked_station_last = 16;

bool StationOnline(const Iodb& db, uint32_t station_number) {
  // The first CcStation that covers the number decides.
  const uint32_t covering = StationsCovering(db, station_number);
  bool online = covering != 0 && db.CcStations[std::countr_zero(covering)].Offline.get() == 0;
  // A good plate slave can only add to that.
  if (db.BusOffline.get() == 0) {
    for (uint32_t slaves = PlateSlavesOnPort(db, station_number); slaves != 0;)
      if (db.PlateSlaves[TakeFirst(slaves)].Status.get() == 0) online = true;
  }
  return online;
}

}  // namespace

void UpdateStationMasks() {
  HostStatusBlock* host = HostStatus();
  if (host == nullptr) return;
  const Iodb& db = Db();
  // Numbers outside 1 to 16 change nothing, so the walk covers only those of
  // the range; 32 bits, so that a range ending at 65535 ends as well.
  const uint32_t first = std::max<uint32_t>(db.FirstStation.get(), masked_station_first);
  const uint32_t last = std::min<uint32_t>(db.LastStation.get(), masked_station_last);
  for (uint32_t s = first; s <= last; ++s) {
    const bool online = StationOnline(db, s);
    const auto bit = static_cast<uint16_t>(1u << (s - 1));
    if (online) {
      OrRelaxed(host->online_mask_a, bit);
      OrRelaxed(host->online_mask_b, bit);
    } else {
      AndRelaxed(host->online_mask_a, static_cast<uint16_t>(~bit));
      AndRelaxed(host->online_mask_b, static_cast<uint16_t>(~bit));
    }
  }
}

}  // namespace pb
