// The host's status queries: plate types and statuses under one station
// number, one plate's values in a record, and the list of CC stations.
// They fill the host's buffer, little-endian, and change nothing in the tables.
#include <bit>
#include <cstdint>
#include <cstring>

#include "api/ProfibusDrv.h"
#include "api/lookup.h"
#include "iodb/iodb.h"

namespace pb {
namespace {

constexpr int station_check_bytes = 2 * plates_per_station_number;
constexpr uint16_t query_not_configured = 1;  // a covering station's configuration is not read yet
constexpr uint8_t no_plate = 0xFF;            // type and status of an empty position
constexpr uint8_t station_entry_type = 0x85;  // entry 0 under a station's StartPort
constexpr uint8_t diagnostic_header_type = 0x40;
constexpr int diagnostic_header_analogs = 6;
constexpr uint16_t diagnostic_header_bytes = 8 + 2 * diagnostic_header_analogs;
static_assert(diagnostic_header_bytes == 20);
constexpr uint8_t offline_station_mark = 0xFF;  // GetPlInfo block of a station not reached
constexpr int plate_record_bytes_max = 8 + 2 * (2 * points_per_kind_max + points_per_kind_max / 8);
static_assert(plate_record_bytes_max == 552);
static_assert(1 + cc_stations_max * (5 + 2 * station_plates_max) == 1105, "largest GetPlInfo buffer");

uint8_t* PutWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
  return at + 2;
}

uint8_t* PutWords(uint8_t* at, const Relaxed<uint16_t>* values, int count) {
  for (int i = 0; i < count; ++i) at = PutWord(at, values[i].get());
  return at;
}

// Point c is bit c mod 8 of byte c div 8. Only the counted bits are touched:
// in a last byte that is partly used the others keep the host's content.
uint8_t* PutBits(uint8_t* at, const Relaxed<int32_t>* values, int count) {
  for (int c = 0; c < count; ++c) {
    const auto bit = static_cast<uint8_t>(1u << (c % 8));
    if (values[c].get() != 0) {
      at[c / 8] = static_cast<uint8_t>(at[c / 8] | bit);
    } else {
      at[c / 8] = static_cast<uint8_t>(at[c / 8] & ~bit);
    }
  }
  return at + (count + 7) / 8;
}

struct PlateView {
  uint8_t type, status;
  uint8_t ai_count, di_count, ao_count, do_count;  // read once: they size the record
  const Relaxed<uint16_t>* ai;
  const Relaxed<int32_t>* di;
  const Relaxed<uint16_t>* ao;
  const Relaxed<int32_t>* do_;
};

uint16_t PutPlateRecord(uint8_t* buffer, const PlateView& plate) {
  uint8_t* at = buffer;
  *at++ = plate.type;
  *at++ = plate.status;
  *at++ = plate.ai_count;
  *at++ = plate.di_count;
  *at++ = plate.ao_count;
  *at++ = plate.do_count;
  *at++ = 0;
  *at++ = 0;
  at = PutWords(at, plate.ai, plate.ai_count);
  at = PutBits(at, plate.di, plate.di_count);
  at = PutWords(at, plate.ao, plate.ao_count);
  at = PutBits(at, plate.do_, plate.do_count);
  return static_cast<uint16_t>(at - buffer);
}

uint8_t Count(uint8_t count) { return static_cast<uint8_t>(UsedPoints(count)); }

PlateView ViewOf(const PlateSlave& slave, uint16_t status) {
  return PlateView{static_cast<uint8_t>(slave.Type & 0xFF), static_cast<uint8_t>(status & 0xFF),
                   Count(slave.AiNum), Count(slave.DiNum), Count(slave.AoNum), Count(slave.DoNum),
                   slave.Ai, slave.Di, slave.Ao, slave.Do};
}

PlateView ViewOf(const StationPlate& plate) {
  return PlateView{plate.Type.get(), plate.Status.get(),
                   Count(plate.AiCount.get()), Count(plate.DiCount.get()),
                   Count(plate.AoCount.get()), Count(plate.DoCount.get()),
                   plate.Ai, plate.Di, plate.Ao, plate.Do};
}

// Shaped as a record of six analog inputs, so the host reads it like a plate.
uint16_t PutDiagnosticHeader(uint8_t* buffer, const CcStation& station) {
  uint8_t* at = buffer;
  *at++ = diagnostic_header_type;
  *at++ = 0;
  *at++ = diagnostic_header_analogs;
  for (int i = 0; i < 5; ++i) *at++ = 0;
  at = PutWord(at, station.StationId.get());
  at = PutWord(at, station.RequestCount.get());
  at = PutWord(at, static_cast<uint16_t>(Db().DebugWord.get() & 0xFFFF));
  at = PutWord(at, 0);
  at = PutWord(at, 0);
  at = PutWord(at, station.CycleTime.get());
  return static_cast<uint16_t>(at - buffer);
}

void PutEntry(uint8_t* buffer, int32_t index, uint8_t type, uint8_t status) {
  if (index < 0 || index >= plates_per_station_number) return;
  buffer[2 * index] = type;
  buffer[2 * index + 1] = status;
}

// Entry 0 for the station under its StartPort, then the last plate with each
// index, as a walk of the plates in order leaves them. False when the plate
// list changed under every attempt to read it.
bool PutStationEntries(uint8_t* buffer, const CcStation& station, uint32_t station_number) {
  for (int attempt = 0; attempt < plate_read_attempts; ++attempt) {
    const uint32_t version = PlatesVersion(station);
    uint8_t entries[station_check_bytes];
    uint32_t present = 0;
    for (int q = 0; q < plates_per_station_number; ++q) {
      const uint32_t plates = PlatesUnder(station, station_number, q);
      if (plates == 0) continue;
      const StationPlate& plate = station.Plates[31 - std::countl_zero(plates)];
      entries[2 * q] = plate.Type.get();
      entries[2 * q + 1] = plate.Status.get();
      present |= 1u << q;
    }
    if (!PlatesStable(station, version)) continue;
    if (station.StartPort == station_number) PutEntry(buffer, 0, station_entry_type, 0);
    for (int q = 0; q < plates_per_station_number; ++q)
      if ((present & 1u << q) != 0) PutEntry(buffer, q, entries[2 * q], entries[2 * q + 1]);
    return true;
  }
  return false;
}

}  // namespace
}  // namespace pb

extern "C" PROFIBUSDRV_API uint16_t IOStationCheck(uint16_t station_number, uint8_t* buffer) {
  using namespace pb;
  std::memset(buffer, no_plate, station_check_bytes);
  bool found = false;

  if (Db().BusOffline.get() == 0) {
    for (uint32_t slaves = PlateSlavesOnPort(Db(), station_number); slaves != 0;) {
      const PlateSlave& slave = Db().PlateSlaves[TakeFirst(slaves)];
      const uint16_t status = slave.Status.get();
      if (status != 0) continue;
      found = true;
      PutEntry(buffer, slave.PlateNo, static_cast<uint8_t>(slave.Type & 0xFF), static_cast<uint8_t>(status));
    }
  }

  // Every covering station reports; later entries replace earlier ones.
  for (uint32_t stations = StationsCovering(Db(), station_number); stations != 0;) {
    const CcStation& station = Db().CcStations[TakeFirst(stations)];
    if (station.Offline.get() != 0) continue;
    if (station.StationId.get() == 0) return query_not_configured;
    if (!PutStationEntries(buffer, station, station_number)) return query_not_configured;
    found = true;
  }
  return found ? station_check_bytes : 0;
}

extern "C" PROFIBUSDRV_API uint16_t SinglePlateRequest(uint16_t station_number, uint16_t plate_index,
                                                       uint8_t* buffer) {
  using namespace pb;
  // A good plate slave is reported even while the bus is down. Of two good
  // slaves at one address the first is reported.
  for (uint32_t slaves = PlateSlavesAt(Db(), station_number, plate_index); slaves != 0;) {
    const PlateSlave& slave = Db().PlateSlaves[TakeFirst(slaves)];
    const uint16_t status = slave.Status.get();
    if (status == 0) return PutPlateRecord(buffer, ViewOf(slave, status));
  }

  const CcStation* station = DecidingStation(Db(), StationsCovering(Db(), station_number));
  if (station == nullptr) return 0;
  if (station->StartPort == station_number && plate_index == 0) return PutDiagnosticHeader(buffer, *station);
  if (station->Offline.get() != 0) return 0;
  if (station->StationId.get() == 0) return query_not_configured;
  // The first plate with the index is reported, whatever its status; the
  // record comes from one plate list.
  for (int attempt = 0; attempt < plate_read_attempts; ++attempt) {
    const uint32_t version = PlatesVersion(*station);
    uint32_t plates = PlatesUnder(*station, station_number, plate_index);
    const uint16_t length = plates == 0 ? 0 : PutPlateRecord(buffer, ViewOf(station->Plates[TakeFirst(plates)]));
    if (PlatesStable(*station, version)) return length;
  }
  return query_not_configured;  // the station thread is taking a new configuration
}

extern "C" PROFIBUSDRV_API uint16_t GetPlInfo(uint8_t* buffer) {
  using namespace pb;
  const int stations = UsedCcStations();
  uint8_t* at = buffer;
  *at++ = static_cast<uint8_t>(stations);
  for (int i = 0; i < stations; ++i) {
    const CcStation& station = Db().CcStations[i];
    if (station.Offline.get() == 1) {
      *at++ = offline_station_mark;
      *at++ = station.StartPort;
      continue;
    }
    const int plates = UsedPlates(station);  // read once: it sizes the block
    *at++ = station.CcNo;
    *at++ = station.StartPort;
    at = PutWord(at, station.StationId.get());
    *at++ = static_cast<uint8_t>(plates);
    for (int j = 0; j < plates; ++j) {
      *at++ = static_cast<uint8_t>(station.Plates[j].PlateNo.get() & 0xFF);
      *at++ = station.Plates[j].Type.get();
    }
  }
  return static_cast<uint16_t>(at - buffer);
}
