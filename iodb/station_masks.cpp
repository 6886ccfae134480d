// The station-online masks in the host's status record. Called by the card
// thread, the plate thread and every station thread, possibly at once: each
// bit is one atomic OR or AND of its mask word, so concurrent callers never
// undo each other's bits for other stations.
#include <algorithm>
#include <cstdint>

#include "iodb/iodb.h"
#include "iodb/limits.h"
#include "iodb/tables.h"

namespace pb {
namespace {

// Only stations 1 to 16 own a bit: bit s - 1.
constexpr uint32_t masked_station_first = 1;
constexpr uint32_t masked_station_last = 16;

bool StationOnline(const Iodb& db, uint32_t station_number) {
  bool online = false;
  // The first CcStation that covers the number decides.
  const int stations = UsedCcStations(db);
  for (int i = 0; i < stations; ++i) {
    const CcStation& station = db.CcStations[i];
    if (Covers(station, station_number)) {
      online = station.Offline.get() == 0;
      break;
    }
  }
  // A good plate slave can only add to that.
  if (db.BusOffline.get() == 0) {
    const int slaves = UsedPlateSlaves(db);
    for (int i = 0; i < slaves; ++i) {
      const PlateSlave& slave = db.PlateSlaves[i];
      if (slave.StartPort == station_number && slave.Status.get() == 0) online = true;
    }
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
