// The station-online masks in the host's status record. Called by the card
// thread, the plate thread and every station thread, possibly at once: each
// bit is one atomic OR or AND of its mask word, so concurrent callers never
// undo each other's bits for other stations. For one station, a caller that
// looked before another may write after it; a write that changes the bit is
// therefore followed by a fresh look, so that the last change of a bit always
// agrees with the station as it stood after it.
#include <algorithm>
#include <atomic>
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

// The bit of both masks, A first; true when it changed either.
bool WriteBit(HostStatusBlock& host, uint16_t bit, bool online) {
  constexpr auto order = std::memory_order_acq_rel;
  if (online) {
    const uint16_t a = OrRelaxed(host.online_mask_a, bit, order);
    const uint16_t b = OrRelaxed(host.online_mask_b, bit, order);
    return ((a & b) & bit) == 0;
  }
  const auto cleared = static_cast<uint16_t>(~bit);
  const uint16_t a = AndRelaxed(host.online_mask_a, cleared, order);
  const uint16_t b = AndRelaxed(host.online_mask_b, cleared, order);
  return ((a | b) & bit) != 0;
}

// Writes, and the looks after them, for one station in one call: a caller
// whose every write undoes another's keeps going only while the station
// keeps changing under it, which its writers do once a pass at most.
constexpr int looks_max = 3;

}  // namespace

// ThreadSanitizer does not follow the fence; every field it orders is atomic.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
void UpdateStationMasks() {
  HostStatusBlock* host = HostStatus();
  if (host == nullptr) return;
  const Iodb& db = Db();
  // Numbers outside 1 to 16 change nothing, so the walk covers only those of
  // the range; 32 bits, so that a range ending at 65535 ends as well.
  const uint32_t first = std::max<uint32_t>(db.FirstStation.get(), masked_station_first);
  const uint32_t last = std::min<uint32_t>(db.LastStation.get(), masked_station_last);
  for (uint32_t s = first; s <= last; ++s) {
    const auto bit = static_cast<uint16_t>(1u << (s - 1));
    for (int look = 0; look < looks_max; ++look) {
      const bool online = StationOnline(db, s);
      if (!WriteBit(*host, bit, online)) break;
      // The write changed the bit, and may rest on a look older than that of
      // the caller whose bit it undid: look again, and write again should the
      // station no longer be what this write says.
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (StationOnline(db, s) == online) break;
    }
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace pb
