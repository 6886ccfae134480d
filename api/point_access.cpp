// The host's point access: one point at a time by PointAddress, served from
// the PlateSlave and CcStation tables. Never touches the card or the image:
// the plate thread and the station threads move the values.
#include <cstdint>

#include "api/ProfibusDrv.h"
#include "api/lookup.h"
#include "iodb/iodb.h"
#include "iodb/plate_gate.h"
#include "iodb/point_answers.h"

namespace pb {
namespace {

constexpr uint16_t point_done = 0;
constexpr uint16_t point_nothing = 1;      // no plate answers to the address
constexpr uint16_t point_beyond = 4;       // the plate has fewer points of that kind
constexpr uint16_t point_not_ready = 0xFF; // station not configured, or plate faulted

template <typename T>
using SlaveValues = Relaxed<T> (PlateSlave::*)[points_per_kind_max];
template <typename T>
using PlateValues = Relaxed<T> (StationPlate::*)[points_per_kind_max];

// Where one kind of point lives in the two kinds of plate.
template <typename T>
struct PointKind {
  SlaveValues<T> slave_values;
  uint8_t PlateSlave::*slave_count;
  PlateValues<T> plate_values;
  Relaxed<uint8_t> StationPlate::*plate_count;
};

constexpr PointKind<uint16_t> analog_inputs{&PlateSlave::Ai, &PlateSlave::AiNum, &StationPlate::Ai,
                                            &StationPlate::AiCount};
constexpr PointKind<int32_t> digital_inputs{&PlateSlave::Di, &PlateSlave::DiNum, &StationPlate::Di,
                                            &StationPlate::DiCount};
constexpr PointKind<uint16_t> analog_outputs{&PlateSlave::Ao, &PlateSlave::AoNum, &StationPlate::Ao,
                                             &StationPlate::AoCount};
constexpr PointKind<int32_t> digital_outputs{&PlateSlave::Do, &PlateSlave::DoNum, &StationPlate::Do,
                                             &StationPlate::DoCount};

// Where a lookup finds the entries that answer to an address: the index the
// load built, or, for tables it was not built for, the tables themselves.
// Both give the same entries.
struct Indexed {
  // An address's station and plate fields have 4 bits each: always inside SlavesAt.
  static_assert(address_station_numbers == 16 && plates_per_station_number == 16);
  static uint32_t SlavesAt(const Iodb& db, const PointAddress& at) {
    return db.Index.SlavesAt[at.station][at.plate].get();
  }
  static uint32_t Covering(const Iodb& db, const PointAddress& at) { return db.Index.Covering[at.station].get(); }
};
struct Scanned {
  static uint32_t SlavesAt(const Iodb& db, const PointAddress& at) {
    return ScanPlateSlavesAt(db, at.station, at.plate);
  }
  static uint32_t Covering(const Iodb& db, const PointAddress& at) { return ScanStationsCovering(db, at.station); }
};

// The first good plate slave at the address; none while the bus is down.
template <typename Entries>
PlateSlave* FindPlateSlave(Iodb& db, const PointAddress& at) {
  uint32_t slaves = Entries::SlavesAt(db, at);
  if (slaves == 0 || db.BusOffline.get() != 0) return nullptr;
  do {
    PlateSlave& slave = db.PlateSlaves[TakeFirst(slaves)];
    if (slave.Status.get() == 0) return &slave;
  } while (slaves != 0);
  return nullptr;
}

// Plate 0, points 0 to 2 under StartPort: the station's identity, its request
// counter and the reserved word, readable before the station is reached.
constexpr int diagnostic_points = 3;
uint16_t DiagnosticPoint(const CcStation& station, uint8_t point) {
  switch (point) {
    case 0: return station.StationId.get();
    case 1: return station.RequestCount.get();
    default: return station.Diagnostic.get();
  }
}

// The answer of a station's plates: the first plate with the index decides,
// but one whose status is neither good nor faulted is passed over for the
// next. The station's state, the plate and the value are read inside one
// plate-list version (station/configuration_change.h): false when the station
// thread changed any of them meanwhile.
template <typename T>
inline bool ReadStationPoint(const CcStation& station, const PointAddress at, T* value, const PointKind<T>& kind,
                             uint16_t& result) {
  const uint32_t version = PlatesVersion(station);
  T got{};
  if (station.Offline.get() != 0) {
    result = point_nothing;
  } else if (station.StationId.get() == 0 || station.InputsRead.get() == 0) {
    // Not configured; or configured, but the inputs are the station's once its first input block is in.
    result = point_not_ready;
  } else {
    result = point_nothing;
    for (uint32_t plates = PlatesUnder(station, at.station, at.plate); plates != 0;) {
      const StationPlate& plate = station.Plates[TakeFirst(plates)];
      if (at.point >= UsedPoints((plate.*kind.plate_count).get())) {
        result = point_beyond;
        break;
      }
      const uint8_t status = plate.Status.get();
      if (status == plate_status_faulted) {
        result = point_not_ready;
        break;
      }
      if (status == 0) {
        got = (plate.*kind.plate_values)[at.point].get();
        result = point_done;
        break;
      }
    }
  }
  if (!PlatesStable(station, version)) return false;
  if (result == point_done) *value = got;
  return true;
}

// The station changed under the first read: a few more tries, then the
// station counts as being configured, which it is.
template <typename T>
[[gnu::noinline]] uint16_t ReadStationPointAgain(const CcStation& station, const PointAddress at, T* value,
                                                 const PointKind<T>& kind) {
  uint16_t result = point_not_ready;
  for (int attempt = 1; attempt < plate_read_attempts; ++attempt)
    if (ReadStationPoint(station, at, value, kind, result)) return result;
  return point_not_ready;
}

template <typename T>
inline uint16_t GetStationPoint(const CcStation& station, const PointAddress at, T* value, const PointKind<T>& kind) {
  uint16_t result;
  if (ReadStationPoint(station, at, value, kind, result)) return result;
  return ReadStationPointAgain(station, at, value, kind);
}

template <typename Entries, typename T>
inline uint16_t GetPoint(Iodb& db, const PointAddress at, T* value, const PointKind<T>& kind, bool diagnostics) {
  if (PlateSlave* slave = FindPlateSlave<Entries>(db, at)) {
    if (at.point >= UsedPoints(slave->*kind.slave_count)) return point_beyond;
    *value = (slave->*kind.slave_values)[at.point].get();
    return point_done;
  }
  CcStation* station = DecidingStation(db, Entries::Covering(db, at));
  if (station == nullptr) return point_nothing;
  // Readable whatever Offline and StationId hold.
  if (diagnostics && station->StartPort == at.station && at.plate == 0 && at.point < diagnostic_points) {
    *value = static_cast<T>(DiagnosticPoint(*station, at.point));
    return point_done;
  }
  return GetStationPoint(*station, at, value, kind);
}

// Handles a command point of plate 0 under StartPort; false for every other point.
template <typename T>
using CommandPoint = bool (*)(CcStation& station, uint8_t point, const T* value);

bool ParameterPoint(CcStation& station, uint8_t point, const uint16_t* value) {
  if (point == 0) {
    station.CommandParamA.set(static_cast<uint8_t>(*value));
    return true;
  }
  if (point == 1) {
    station.CommandParamB.set(static_cast<uint8_t>(*value));
    return true;
  }
  return false;
}

// A command is requested when the trigger goes from 0 to exactly 1.
bool TriggerPoint(CcStation& station, uint8_t point, const int32_t* value) {
  if (point != 0) return false;
  const int32_t v = *value;
  const bool request = station.CommandTrigger.get() == 0 && v == 1;
  station.CommandTrigger.set(static_cast<uint8_t>(v));
  // Last, so that the station thread that takes the request also sees the parameters.
  if (request) station.CommandPending.set_release(1);
  return true;
}

// The first plate with the index takes the value, whatever its status.
// Inside the plate gate: the plate list cannot change meanwhile. A value the
// output holds already is not stored again: another host thread may have
// stored a new one since it was compared, and the station sent that one and
// took the flag, so storing the old value back would leave it unsent.
template <typename T>
inline void StoreInto(CcStation& station, StationPlate& plate, uint32_t point, const T* value,
                      const PointKind<T>& kind) {
  const T v = *value;
  Relaxed<T>& stored = (plate.*kind.plate_values)[point];
  if (stored.get() == v) return;
  stored.set(v);
  // Value first, flag second: the station thread clears the flag and then
  // packs, so a value stored after its clear always leaves the flag set.
  station.OutputsDirty.set_release(1);
}

// Inside the plate gate, which every change of the station waits for: the
// station's state and its plates stand still until the store is done.
template <typename T>
inline uint16_t StorePlateOutput(CcStation& station, const PointAddress at, const T* value, const PointKind<T>& kind) {
  if (station.Offline.get() != 0) return point_nothing;
  if (station.StationId.get() == 0) return point_not_ready;
  uint32_t plates = PlatesUnder(station, at.station, at.plate);
  if (plates == 0) return point_nothing;
  StationPlate& plate = station.Plates[TakeFirst(plates)];
  if (at.point >= UsedPoints((plate.*kind.plate_count).get())) return point_beyond;
  StoreInto(station, plate, at.point, value, kind);
  return plate.Status.get() == plate_status_faulted ? point_not_ready : point_done;
}

template <typename Entries, typename T>
inline uint16_t SetPoint(Iodb& db, const PointAddress at, const T* value, const PointKind<T>& kind,
                         CommandPoint<T> command) {
  if (PlateSlave* slave = FindPlateSlave<Entries>(db, at)) {
    if (at.point >= UsedPoints(slave->*kind.slave_count)) return point_beyond;
    // The plate thread packs every slave output on each pass: no flag to set.
    (slave->*kind.slave_values)[at.point].set(*value);
    return point_done;
  }
  CcStation* station = DecidingStation(db, Entries::Covering(db, at));
  if (station == nullptr) return point_nothing;
  if (station->Offline.get() != 0) return point_nothing;
  if (station->StartPort == at.station && at.plate == 0 && command(*station, at.point, value)) return point_done;
  if (station->StationId.get() == 0) return point_not_ready;
  // While the station thread changes the station's configuration it is not
  // configured, and nothing may be stored into a place that another plate
  // takes.
  if (!EnterPlateStore(*station)) return point_not_ready;
  const uint16_t result = StorePlateOutput(*station, at, value, kind);
  LeavePlateStore(*station);
  return result;
}

// Through the index once the load has built it for the tables as they stand;
// tables it was not built for are scanned. Either walks the lookup rules.
template <typename T>
[[gnu::noinline]] uint16_t GetWalked(uint16_t address, T* value, const PointKind<T>& kind, bool diagnostics) {
  Iodb& db = Db();
  if (!StationIndexCurrent(db)) return GetPoint<Scanned>(db, DecodePointAddress(address), value, kind, diagnostics);
  return GetPoint<Indexed>(db, DecodePointAddress(address), value, kind, diagnostics);
}
template <typename T>
[[gnu::noinline]] uint16_t SetWalked(uint16_t address, const T* value, const PointKind<T>& kind,
                                     CommandPoint<T> command) {
  Iodb& db = Db();
  if (!StationIndexCurrent(db)) return SetPoint<Scanned>(db, DecodePointAddress(address), value, kind, command);
  return SetPoint<Indexed>(db, DecodePointAddress(address), value, kind, command);
}

// The plate slave a word names, while the bus runs and the slave is good;
// nullptr when the walk decides (a later slave, or a station).
inline PlateSlave* AnsweringSlave(Iodb& db, Answer answer) {
  PlateSlave& slave = db.PlateSlaves[answer.entry()];
  return db.BusOffline.get() == 0 && slave.Status.get() == 0 ? &slave : nullptr;
}

// Every answer of the point's word but the common ones below; the walk
// wherever the word does not answer for certain.
template <typename T>
[[gnu::noinline]] uint16_t GetAnswered(Answer answer, const AnswerWord& word, uint16_t address, T* value,
                                       const PointKind<T>& kind, bool diagnostics) {
  Iodb& db = Db();
  const uint32_t point = address & 0xFF;
  switch (answer.form()) {
    case answer_station: {
      if (point < answer.walk_below()) break;
      const uint16_t result = point < answer.count() ? answer.below() : answer.above();
      const StationPlate& plate = db.CcStations[answer.entry()].Plates[answer.plate()];
      T got{};
      if (result == point_done) got = (plate.*kind.plate_values)[point].get();
      if (!AnswerStands(word, answer.word)) break;
      if (result == point_done) *value = got;
      return result;
    }
    case answer_slave: {
      const PlateSlave* slave = AnsweringSlave(db, answer);
      if (slave == nullptr) break;
      if (point >= answer.count()) return point_beyond;
      *value = (slave->*kind.slave_values)[point].get();
      return point_done;
    }
    case answer_fixed:
      return answer.above();
    case answer_none:
      break;
  }
  return GetWalked(address, value, kind, diagnostics);
}

// The common cases, from the point's answer word (iodb/point_answers.h): a
// value of a station plate, a value of a plate slave.
template <typename T>
inline uint16_t Get(uint16_t address, T* value, const PointKind<T>& kind, AnswerKind which, bool diagnostics) {
  Iodb& db = Db();
  const AnswerWord& word = PointAnswerWord(db, which, address);
  const Answer answer{word.get_acquire()};
  const uint32_t point = address & 0xFF;
  if (point < answer.count()) [[likely]] {
    if (answer.plain()) {
      const T got = (db.CcStations[answer.entry()].Plates[answer.plate()].*kind.plate_values)[point].get();
      if (AnswerStands(word, answer.word)) [[likely]] {
        *value = got;
        return point_done;
      }
    } else if (answer.form() == answer_slave) {
      if (const PlateSlave* slave = AnsweringSlave(db, answer)) [[likely]] {
        *value = (slave->*kind.slave_values)[point].get();
        return point_done;
      }
    }
  }
  return GetAnswered(answer, word, address, value, kind, diagnostics);
}

// The calling thread's store slot (iodb/plate_gate.h), taken at its first
// store named by an answer; reached without a call. Only Linux has the
// process barrier the slots need: elsewhere stores go by the count, and no
// store looks for a slot.
#if defined(__linux__)
[[gnu::tls_model("initial-exec")]] constinit thread_local HostStoreSlot* this_threads_slot = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local bool slot_sought = false;  // and none was free

inline HostStoreSlot* HeldStoreSlot() { return this_threads_slot; }
[[gnu::noinline]] HostStoreSlot* FirstStoreSlot() {
  if (slot_sought || host_slot_stores.get_acquire() == 0) return nullptr;
  this_threads_slot = TakeHostStoreSlot();
  slot_sought = this_threads_slot == nullptr;
  return this_threads_slot;
}
#else
inline HostStoreSlot* HeldStoreSlot() { return nullptr; }
inline HostStoreSlot* FirstStoreSlot() { return nullptr; }
#endif
inline HostStoreSlot* ThisThreadsStoreSlot() {
  HostStoreSlot* slot = HeldStoreSlot();
  return slot != nullptr ? slot : FirstStoreSlot();
}

// A store into the plate the word names, by the thread's slot or by the
// count: once in, the plates stay where they are, and the word must still
// read as before, or the plate it names may have moved.
template <typename T>
inline bool StoreAnswered(Answer answer, const AnswerWord& word, uint32_t point, const T* value,
                          const PointKind<T>& kind) {
  CcStation& station = Db().CcStations[answer.entry()];
  if (HostStoreSlot* slot = ThisThreadsStoreSlot()) {
    if (!EnterSlotStore(*slot, station, word, answer.word)) return false;
    StoreInto(station, station.Plates[answer.plate()], point, value, kind);
    LeaveSlotStore(*slot);
    return true;
  }
  if (!EnterPlateStore(station)) return false;
  const bool stands = word.get() == answer.word;
  if (stands) StoreInto(station, station.Plates[answer.plate()], point, value, kind);
  LeavePlateStore(station);
  return stands;
}

// As GetAnswered, for stores.
template <typename T>
[[gnu::noinline]] uint16_t SetAnswered(Answer answer, const AnswerWord& word, uint16_t address,
                                       const T* value, const PointKind<T>& kind, CommandPoint<T> command) {
  Iodb& db = Db();
  const uint32_t point = address & 0xFF;
  switch (answer.form()) {
    case answer_station: {
      if (point < answer.walk_below()) break;
      if (point >= answer.count()) {
        if (!AnswerStands(word, answer.word)) break;
        return answer.above();
      }
      if (!StoreAnswered(answer, word, point, value, kind)) break;
      return answer.below();
    }
    case answer_slave: {
      PlateSlave* slave = AnsweringSlave(db, answer);
      if (slave == nullptr) break;
      if (point >= answer.count()) return point_beyond;
      (slave->*kind.slave_values)[point].set(*value);
      return point_done;
    }
    case answer_fixed:
      return answer.above();
    case answer_none:
      break;
  }
  return SetWalked(address, value, kind, command);
}

// As for reads: a store into a station plate, into a plate slave.
template <typename T>
inline uint16_t Set(uint16_t address, const T* value, const PointKind<T>& kind, AnswerKind which,
                    CommandPoint<T> command) {
  Iodb& db = Db();
  const AnswerWord& word = PointAnswerWord(db, which, address);
  const Answer answer{word.get_acquire()};
  const uint32_t point = address & 0xFF;
  // Stores by a slot only: the first store of a thread takes its slot, and
  // stores by the count, in SetAnswered.
  HostStoreSlot* slot = HeldStoreSlot();
  if (point < answer.count()) [[likely]] {
    if (answer.plain() && slot != nullptr) {
      CcStation& station = db.CcStations[answer.entry()];
      if (EnterSlotStore(*slot, station, word, answer.word)) [[likely]] {
        StoreInto(station, station.Plates[answer.plate()], point, value, kind);
        LeaveSlotStore(*slot);
        return point_done;
      }
    } else if (answer.form() == answer_slave) {
      if (PlateSlave* slave = AnsweringSlave(db, answer)) [[likely]] {
        (slave->*kind.slave_values)[point].set(*value);
        return point_done;
      }
    }
  }
  return SetAnswered(answer, word, address, value, kind, command);
}

}  // namespace
}  // namespace pb

extern "C" PROFIBUSDRV_API uint16_t GetAiAD(uint16_t address, uint16_t* value) {
  return pb::Get(address, value, pb::analog_inputs, pb::answer_ai, true);
}

extern "C" PROFIBUSDRV_API uint16_t GetDiAD(uint16_t address, int32_t* value) {
  return pb::Get(address, value, pb::digital_inputs, pb::answer_di, false);
}

extern "C" PROFIBUSDRV_API uint16_t SetAoAD(uint16_t address, const uint16_t* value) {
  return pb::Set(address, value, pb::analog_outputs, pb::answer_ao, pb::ParameterPoint);
}

extern "C" PROFIBUSDRV_API uint16_t SetDoAD(uint16_t address, const int32_t* value) {
  return pb::Set(address, value, pb::digital_outputs, pb::answer_do, pb::TriggerPoint);
}
