// The lookup rules as a walk of the tables, entry by entry in table order:
// the reference that the index and the point answers are held against.
#pragma once

#include <cstdint>
#include <cstring>

#include "iodb/iodb.h"

namespace pb::walk {


// Works out, by scanning the database tables directly, what a read, a set, a station check or a
// plate request should give for an address, without changing the tables. Get, Set and PlateRequest
// try the plate slaves first and turn to the stations only when no slave with Status 0 matches;
// the first station that answers then settles the result. StationCheck instead merges the matching
// entries into one 32-byte picture. The result holds for the table contents at the time of the
// call, and table order decides between duplicates.
constexpr uint16_t done = 0, nothing = 1, beyond = 4, not_ready = 0xFF;

// Bounds a count taken from the tables: with capacity 16, -1 gives 0 and 40 gives 16, so a bad
// count can't carry the walk past capacity.
inline int Clamp(int32_t count, int capacity) { return count < 0 ? 0 : count > capacity ? capacity : count; }
inline int Slaves() { return Clamp(Db().PlateSlaveCount.get(), plate_slaves_max); }
inline int Stations() { return Clamp(Db().CcStationCount.get(), cc_stations_max); }
inline int Plates(const CcStation& s) { return Clamp(s.PlateCount.get(), station_plates_max); }
inline int Points(int count) { return Clamp(count, points_per_kind_max); }
// A station answers under two consecutive ports: with StartPort 3, n may be 3 or 4.
inline bool Serves(const CcStation& s, uint32_t n) { return s.StartPort <= n && n < s.StartPort + 2u; }
// Turns a station-wide plate number into a position under port n. Call it only when Serves holds,
// so that the unsigned n - StartPort is 0 or 1. With StartPort 3, plate 18 gives 18 under port 3,
// which matches no position, and 2 under port 4.
inline int32_t IndexUnder(const CcStation& s, uint16_t plate_no, uint32_t n) {
  return static_cast<int32_t>(plate_no) - 16 * static_cast<int32_t>(n - s.StartPort);
}

// An entry with nonzero Status is passed over, so a later duplicate can still match. An offline
// bus hides the slaves from Get and Set, but not from PlateRequest, which passes false.
inline PlateSlave* GoodSlave(uint32_t s, uint32_t p, bool bus_matters) {
  if (bus_matters && Db().BusOffline.get() != 0) return nullptr;
  for (int i = 0; i < Slaves(); ++i) {
    PlateSlave& slave = Db().PlateSlaves[i];
    if (slave.StartPort == s && slave.PlateNo == p && slave.Status.get() == 0) return &slave;
  }
  return nullptr;
}

// Which kind of point, by call.
enum Kind { kAi, kDi, kAo, kDo };
inline int SlaveCount(const PlateSlave& x, Kind k) { return k == kAi ? x.AiNum : k == kDi ? x.DiNum : k == kAo ? x.AoNum : x.DoNum; }
inline int PlateCountOf(const StationPlate& x, Kind k) {
  return k == kAi ? x.AiCount.get() : k == kDi ? x.DiCount.get() : k == kAo ? x.AoCount.get() : x.DoCount.get();
}
inline int32_t SlaveValue(const PlateSlave& x, Kind k, int n) { return k == kAi ? x.Ai[n].get() : x.Di[n].get(); }
inline int32_t PlateValue(const StationPlate& x, Kind k, int n) { return k == kAi ? x.Ai[n].get() : x.Di[n].get(); }

struct Read {
  uint16_t code;
  int32_t value;
};

inline Read Get(uint16_t address, Kind kind) {
  // Address 0x4205 splits into port 4, plate 2, point 5.
  const uint32_t s = address >> 12, p = (address >> 8) & 0xF, n = address & 0xFF;
  if (PlateSlave* slave = GoodSlave(s, p, true)) {
    if (n >= static_cast<uint32_t>(Points(SlaveCount(*slave, kind)))) return {beyond, 0};
    return {done, SlaveValue(*slave, kind, n)};
  }
  for (int i = 0; i < Stations(); ++i) {
    CcStation& st = Db().CcStations[i];
    // Comes before the Offline and StationId checks, so these three values can be read even from
    // an offline station or one with id 0.
    if (kind == kAi && st.StartPort == s && p == 0 && n < 3) {
      return {done, n == 0 ? st.StationId.get() : n == 1 ? st.RequestCount.get() : st.Diagnostic.get()};
    }
    if (!Serves(st, s)) continue;
    if (st.Offline.get() != 0) return {nothing, 0};
    if (st.StationId.get() == 0) return {not_ready, 0};
    if (st.InputsRead.get() == 0) return {not_ready, 0};  // no input block since the configuration
    for (int j = 0; j < Plates(st); ++j) {
      StationPlate& plate = st.Plates[j];
      if (IndexUnder(st, plate.PlateNo.get(), s) != static_cast<int32_t>(p)) continue;
      // The count is checked before Status, so a point past it gives beyond even on a plate that
      // isn't ready. A Status other than 0 and 0xE0 lets the loop try a later plate with the same
      // index.
      if (n >= static_cast<uint32_t>(Points(PlateCountOf(plate, kind)))) return {beyond, 0};
      if (plate.Status.get() == 0xE0) return {not_ready, 0};
      if (plate.Status.get() == 0) return {done, PlateValue(plate, kind, n)};
    }
    return {nothing, 0};
  }
  return {nothing, 0};
}

// Where a set call lands, without making it.
struct Landing {
  uint16_t code;
  // Stays kNowhere when only a code is returned. For the params and the trigger, slot is null and
  // station tells where the value goes.
  enum { kNowhere, kSlave, kPlate, kParamA, kParamB, kTrigger } where = kNowhere;
  void* slot = nullptr;  // the Relaxed<T> that takes the value
  CcStation* station = nullptr;
};

inline Landing Set(uint16_t address, Kind kind) {
  const uint32_t s = address >> 12, p = (address >> 8) & 0xF, n = address & 0xFF;
  if (PlateSlave* slave = GoodSlave(s, p, true)) {
    if (n >= static_cast<uint32_t>(Points(SlaveCount(*slave, kind)))) return {beyond};
    return {done, Landing::kSlave, kind == kAo ? static_cast<void*>(&slave->Ao[n]) : &slave->Do[n]};
  }
  for (int i = 0; i < Stations(); ++i) {
    CcStation& st = Db().CcStations[i];
    if (!Serves(st, s)) continue;
    if (st.Offline.get() != 0) return {nothing};
    // Unlike in Get, Offline has already been checked here, but a station with id 0 still accepts
    // these points.
    if (st.StartPort == s && p == 0) {
      if (kind == kAo && n == 0) return {done, Landing::kParamA, nullptr, &st};
      if (kind == kAo && n == 1) return {done, Landing::kParamB, nullptr, &st};
      if (kind == kDo && n == 0) return {done, Landing::kTrigger, nullptr, &st};
    }
    if (st.StationId.get() == 0) return {not_ready};
    for (int j = 0; j < Plates(st); ++j) {
      StationPlate& plate = st.Plates[j];
      if (IndexUnder(st, plate.PlateNo.get(), s) != static_cast<int32_t>(p)) continue;
      if (n >= static_cast<uint32_t>(Points(PlateCountOf(plate, kind)))) return {beyond};
      void* slot = kind == kAo ? static_cast<void*>(&plate.Ao[n]) : &plate.Do[n];
      // The first plate with the index is taken whatever its Status; with 0xE0 the slot comes back
      // together with not_ready.
      return {plate.Status.get() == 0xE0 ? not_ready : done, Landing::kPlate, slot, &st};
    }
    return {nothing};
  }
  return {nothing};
}

inline void PutEntry(uint8_t* b, int32_t q, uint8_t type, uint8_t status) {
  // Plates under the station's other port arrive with q outside 0 to 15 and are dropped; q = 2
  // fills bytes 4 and 5.
  if (q < 0 || q > 15) return;
  b[2 * q] = type;
  b[2 * q + 1] = status;
}

inline uint16_t StationCheck(uint16_t s, uint8_t* b) {
  std::memset(b, 0xFF, 32);
  bool found = false;
  if (Db().BusOffline.get() == 0) {
    for (int i = 0; i < Slaves(); ++i) {
      const PlateSlave& x = Db().PlateSlaves[i];
      if (x.StartPort != s || x.Status.get() != 0) continue;
      found = true;
      PutEntry(b, x.PlateNo, static_cast<uint8_t>(x.Type), 0);
    }
  }
  for (int i = 0; i < Stations(); ++i) {
    const CcStation& st = Db().CcStations[i];
    if (!Serves(st, s) || st.Offline.get() != 0) continue;
    // Ends the whole check, leaving in b what was entered before this station.
    if (st.StationId.get() == 0) return 1;
    // Written before the plates, so a plate at position 0 replaces it.
    if (st.StartPort == s) PutEntry(b, 0, 0x85, 0);
    for (int j = 0; j < Plates(st); ++j)
      PutEntry(b, IndexUnder(st, st.Plates[j].PlateNo.get(), s), st.Plates[j].Type.get(), st.Plates[j].Status.get());
    found = true;
  }
  return found ? 32 : 0;
}

// Which record SinglePlateRequest writes: a slave, a station's header, a plate.
struct Report {
  uint16_t code;  // 0 or 1 when nothing is written
  const PlateSlave* slave = nullptr;
  const CcStation* header = nullptr;
  const StationPlate* plate = nullptr;
};

// A miss also returns code 0, so only a non-null pointer shows that a record was found.
inline Report PlateRequest(uint16_t s, uint16_t p) {
  if (const PlateSlave* slave = GoodSlave(s, p, false)) return {0, slave};
  for (int i = 0; i < Stations(); ++i) {
    const CcStation& st = Db().CcStations[i];
    if (st.StartPort == s && p == 0) return {0, nullptr, &st};
    if (!Serves(st, s)) continue;
    if (st.Offline.get() != 0) return {0};
    if (st.StationId.get() == 0) return {1};
    for (int j = 0; j < Plates(st); ++j)
      if (IndexUnder(st, st.Plates[j].PlateNo.get(), s) == static_cast<int32_t>(p)) return {0, nullptr, nullptr, &st.Plates[j]};
    return {0};
  }
  return {0};
}

}  // namespace pb::walk
