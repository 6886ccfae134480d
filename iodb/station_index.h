// Which table entries answer to a station number and plate index, without
// walking the tables.
//
// Plate-slave and station coverage are fixed by the configuration load, which
// builds that part once the tables are filled. The plates of a station change
// whenever its thread takes a configuration; the thread keeps that part for
// the list it took. Each part names the table counts it was built for: when
// the tables hold other counts (while the load runs, or tables filled by hand)
// the answer is computed from the tables instead, with the same result.
//
// Runtime state (a plate slave's Status, BusOffline, a station's Offline and
// StationId, a plate's status and counts) is never in the index: callers test
// it on the entries the index names, as a walk would.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

#include "iodb/iodb.h"
#include "iodb/tables.h"

namespace pb {

// Lowest set bit of a mask, taken out of it: the next entry in table order.
inline int TakeFirst(uint32_t& mask) {
  const int i = std::countr_zero(mask);
  mask &= mask - 1;
  return i;
}

// Bit i of a mask is entry i of its table.
static_assert(plate_slaves_max <= 16 && cc_stations_max <= 16, "slave and station masks are 16 bits");
static_assert(station_plates_max <= 32, "plate masks are 32 bits");

inline constexpr uint32_t index_built = 0x80000000u;

// From the tables themselves.
uint16_t ScanPlateSlavesAt(const Iodb& db, uint32_t start_port, uint32_t plate_no);
uint16_t ScanPlateSlavesOnPort(const Iodb& db, uint32_t start_port);
uint16_t ScanStationsCovering(const Iodb& db, uint32_t station_number);
uint32_t ScanPlatesNumbered(const CcStation& station, uint32_t plate_no);

// The table counts as they stand; empty tables have no index (key 0), and
// scanning them costs nothing.
inline uint64_t StationIndexKey(const Iodb& db) {
  return static_cast<uint64_t>(static_cast<uint32_t>(db.PlateSlaveCount.get_acquire())) << 32 |
         static_cast<uint32_t>(db.CcStationCount.get_acquire());
}
inline bool StationIndexCurrent(const Iodb& db) {
  const uint64_t key = db.Index.Key.get_acquire();
  return key != 0 && key == StationIndexKey(db);
}

// Plate slaves with this StartPort and PlateNo.
inline uint16_t PlateSlavesAt(const Iodb& db, uint32_t start_port, uint32_t plate_no) {
  if (start_port < address_station_numbers && plate_no < plates_per_station_number && StationIndexCurrent(db))
    return db.Index.SlavesAt[start_port][plate_no].get();
  return ScanPlateSlavesAt(db, start_port, plate_no);
}
// Plate slaves with this StartPort, whatever their PlateNo.
inline uint16_t PlateSlavesOnPort(const Iodb& db, uint32_t start_port) {
  if (start_port < indexed_station_numbers && StationIndexCurrent(db)) return db.Index.SlavesOnPort[start_port].get();
  return ScanPlateSlavesOnPort(db, start_port);
}
// CcStations that serve the station number; the lowest decides a point.
inline uint16_t StationsCovering(const Iodb& db, uint32_t station_number) {
  if (station_number >= indexed_station_numbers) return 0;
  if (StationIndexCurrent(db)) return db.Index.Covering[station_number].get();
  return ScanStationsCovering(db, station_number);
}

// By the load, once the tables are filled; host calls may run meanwhile.
void BuildStationIndex(Iodb& db);

// Positions in Plates[] of the plates with this PlateNo, below PlateCount
// (held to the table). The index names the PlateCount it was built for.
inline uint32_t PlatesNumbered(const CcStation& station, uint32_t plate_no) {
  if (plate_no < plate_numbers &&
      station.PlateIndexKey.get_acquire() == (index_built | station.PlateCount.get()))
    return station.PlatesNumbered[plate_no].get();
  return ScanPlatesNumbered(station, plate_no);
}

// The PlateNo that answers to a plate index under a covered station number,
// plates 16 to 31 answering under StartPort + 1; 32 bits, so a large index
// from a query finds no plate rather than wrapping onto one.
inline uint32_t PlateNoUnder(const CcStation& station, uint32_t station_number, uint32_t plate_index) {
  return plate_index + plates_per_station_number * (station_number - station.StartPort);
}

// The plates that answer to a plate index under a covered station number.
inline uint32_t PlatesUnder(const CcStation& station, uint32_t station_number, uint32_t plate_index) {
  return PlatesNumbered(station, PlateNoUnder(station, station_number, plate_index));
}

// Host side of the station's plate list: what is read between the two calls
// belongs to one list. A false PlatesStable means the station thread changed
// the plates meanwhile (or was changing them). A sequence lock over relaxed
// atomics: every field it guards is atomic, so ThreadSanitizer, which does not
// follow fences, has nothing to report; GCC warns that it does not follow them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
inline uint32_t PlatesVersion(const CcStation& station) { return station.PlateListVersion.get_acquire(); }
inline bool PlatesStable(const CcStation& station, uint32_t version) {
  std::atomic_thread_fence(std::memory_order_acquire);
  return (version & 1) == 0 && station.PlateListVersion.get() == version;
}
inline constexpr int plate_read_attempts = 3;

// Station thread side, around every change of the plate records.
inline void BeginPlateChange(CcStation& station) {
  station.PlateListVersion.set(station.PlateListVersion.get() + 1);
  std::atomic_thread_fence(std::memory_order_release);
}
inline void EndPlateChange(CcStation& station) {
  station.PlateListVersion.set_release(station.PlateListVersion.get() + 1);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
// Indexes Plates[0 .. PlateCount - 1]; between BeginPlateChange and EndPlateChange.
void IndexStationPlates(CcStation& station);

}  // namespace pb
