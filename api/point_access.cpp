// The host's point access: one point at a time by PointAddress, served from
// the PlateSlave and CcStation tables. Never touches the card or the image:
// the plate thread and the station threads move the values.
#include <cstdint>

#include "api/ProfibusDrv.h"
#include "api/lookup.h"
#include "iodb/iodb.h"
#include "iodb/plate_gate.h"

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

// The first good plate slave at the address; none while the bus is down.
PlateSlave* FindPlateSlave(const PointAddress& at) {
  if (Db().BusOffline.get() != 0) return nullptr;
  const int count = UsedPlateSlaves();
  for (int i = 0; i < count; ++i) {
    PlateSlave& slave = Db().PlateSlaves[i];
    if (slave.StartPort == at.station && slave.PlateNo == at.plate && slave.Status.get() == 0) return &slave;
  }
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

template <typename T>
uint16_t GetPoint(uint16_t address, T* value, const PointKind<T>& kind, bool diagnostics) {
  const PointAddress at = DecodePointAddress(address);
  if (PlateSlave* slave = FindPlateSlave(at)) {
    if (at.point >= UsedPoints(slave->*kind.slave_count)) return point_beyond;
    *value = (slave->*kind.slave_values)[at.point].get();
    return point_done;
  }
  const int stations = UsedCcStations();
  for (int i = 0; i < stations; ++i) {
    CcStation& station = Db().CcStations[i];
    if (diagnostics && station.StartPort == at.station && at.plate == 0 && at.point < diagnostic_points) {
      *value = static_cast<T>(DiagnosticPoint(station, at.point));
      return point_done;
    }
    if (!Covers(station, at.station)) continue;
    if (station.Offline.get() != 0) return point_nothing;
    if (station.StationId.get() == 0) return point_not_ready;
    // A new configuration's inputs are the station's once its first input block is in.
    if (station.InputsRead.get_acquire() == 0) return point_not_ready;
    const int plates = UsedPlates(station);
    for (int j = 0; j < plates; ++j) {
      StationPlate& plate = station.Plates[j];
      if (PlateIndexUnder(station, plate.PlateNo.get(), at.station) != at.plate) continue;
      if (at.point >= UsedPoints((plate.*kind.plate_count).get())) return point_beyond;
      const uint8_t status = plate.Status.get();
      if (status == plate_status_faulted) return point_not_ready;
      if (status == 0) {
        *value = (plate.*kind.plate_values)[at.point].get();
        return point_done;
      }
      // Any other status: this plate's points are not readable; a later one may answer.
    }
    return point_nothing;
  }
  return point_nothing;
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

template <typename T>
uint16_t StorePlateOutput(CcStation& station, const PointAddress& at, const T* value, const PointKind<T>& kind) {
  const int plates = UsedPlates(station);
  for (int j = 0; j < plates; ++j) {
    StationPlate& plate = station.Plates[j];
    if (PlateIndexUnder(station, plate.PlateNo.get(), at.station) != at.plate) continue;
    // The first plate with the index takes the value, whatever its status.
    if (at.point >= UsedPoints((plate.*kind.plate_count).get())) return point_beyond;
    const T v = *value;
    Relaxed<T>& stored = (plate.*kind.plate_values)[at.point];
    const bool changed = stored.get() != v;
    stored.set(v);
    // Value first, flag second: the station thread clears the flag and then
    // packs, so a value stored after its clear always leaves the flag set.
    if (changed) station.OutputsDirty.set_release(1);
    return plate.Status.get() == plate_status_faulted ? point_not_ready : point_done;
  }
  return point_nothing;
}

template <typename T>
uint16_t SetPoint(uint16_t address, const T* value, const PointKind<T>& kind, CommandPoint<T> command) {
  const PointAddress at = DecodePointAddress(address);
  if (PlateSlave* slave = FindPlateSlave(at)) {
    if (at.point >= UsedPoints(slave->*kind.slave_count)) return point_beyond;
    // The plate thread packs every slave output on each pass: no flag to set.
    (slave->*kind.slave_values)[at.point].set(*value);
    return point_done;
  }
  const int stations = UsedCcStations();
  for (int i = 0; i < stations; ++i) {
    CcStation& station = Db().CcStations[i];
    if (!Covers(station, at.station)) continue;
    if (station.Offline.get() != 0) return point_nothing;
    if (station.StartPort == at.station && at.plate == 0 && command(station, at.point, value)) return point_done;
    if (station.StationId.get() == 0) return point_not_ready;
    // While the station thread moves the plates of a new configuration the
    // station is not configured, and nothing may be stored into a place that
    // another plate takes.
    if (!EnterPlateStore(station)) return point_not_ready;
    const uint16_t result = StorePlateOutput(station, at, value, kind);
    LeavePlateStore(station);
    return result;
  }
  return point_nothing;
}

}  // namespace
}  // namespace pb

extern "C" PROFIBUSDRV_API uint16_t GetAiAD(uint16_t address, uint16_t* value) {
  return pb::GetPoint(address, value, pb::analog_inputs, true);
}

extern "C" PROFIBUSDRV_API uint16_t GetDiAD(uint16_t address, int32_t* value) {
  return pb::GetPoint(address, value, pb::digital_inputs, false);
}

extern "C" PROFIBUSDRV_API uint16_t SetAoAD(uint16_t address, const uint16_t* value) {
  return pb::SetPoint(address, value, pb::analog_outputs, pb::ParameterPoint);
}

extern "C" PROFIBUSDRV_API uint16_t SetDoAD(uint16_t address, const int32_t* value) {
  return pb::SetPoint(address, value, pb::digital_outputs, pb::TriggerPoint);
}
