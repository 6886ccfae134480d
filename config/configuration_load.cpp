#include "config/configuration_load.h"

#include <cstdio>

#include "card/card_thread.h"
#include "config/config_directory.h"
#include "config/debug_port.h"
#include "config/ini_reader.h"
#include "iodb/iodb.h"
#include "plate/plate_thread.h"
#include "platform/platform.h"
#include "station/station_thread.h"

namespace pb {

namespace {

constexpr uint16_t plate_slave_type = 0x89;
constexpr uint8_t start_port_absent = 255;

// The two running sums that hand out process-image offsets in section order.
struct Load {
  const char* path;
  uint16_t first_station;
  uint16_t last_station;
  uint16_t input_sum;
  uint16_t output_sum;

  int32_t Read(const char* section, const char* key, int32_t default_value) const {
    return ReadIniInt(section, key, default_value, path);
  }
};

// The card exchanges only its 1536-byte areas: a slave beyond them would
// never see its data, and the image half behind them is not the card's.
bool FitsCardArea(uint16_t offset, uint16_t length) { return offset + length <= card_area_bytes; }

// Each value is cut to its field first; the check is made on what was stored.
bool LoadCcStation(const char* section, Load& load) {
  Iodb& db = Db();
  int index = db.CcStationCount.get();
  if (index >= cc_stations_max) return false;
  CcStation& station = db.CcStations[index];

  station.CcNo = static_cast<uint8_t>(load.Read(section, "CC_No", 0));
  if (station.CcNo == 0) return false;
  station.StartPort = static_cast<uint8_t>(load.Read(section, "StartPort_No", start_port_absent));
  uint16_t start_port = station.StartPort;
  if (start_port == start_port_absent || start_port < load.first_station || start_port > load.last_station)
    return false;
  if (!FitsCardArea(load.input_sum, station_window_bytes) || !FitsCardArea(load.output_sum, station_window_bytes))
    return false;

  station.StationId.set(0);
  station.PlateCount.set(0);
  station.InputBase = input_base_register;
  station.OutputBase = output_base_register;
  station.InputRegisterCount = 0;
  station.OutputRegisterCount = 0;
  station.Offline.set(1);
  station.Diagnostic.set(0);
  station.FailCount.set(0);
  station.RequestCount.set(0);
  station.OfflinePassCount.set(0);
  station.OutputsDirty.set(0);
  station.WriteCount.set(0);
  station.Sequence.set(0);
  station.ResponseLength.set(0);
  station.RequestLength.set(0);
  station.LastCycleTick.set(0);
  station.CycleTime.set(0);
  station.ReceivePosition = 0;
  station.ReceivedCount.set(0);
  station.CommandTrigger.set(0);
  station.CommandPending.set(0);
  station.CommandParamA.set(0);
  station.CommandParamB.set(0);
  station.InputOffset = load.input_sum;
  station.ResponseEvent = platform::CreateEvent();  // not checked: a station without one times out
  station.OutputOffset = load.output_sum;

  load.input_sum = static_cast<uint16_t>(load.input_sum + station_window_bytes);
  load.output_sum = static_cast<uint16_t>(load.output_sum + station_window_bytes);
  // Last, with release: a host thread that reads the count sees the whole entry.
  db.CcStationCount.set_release(index + 1);
  return true;
}

bool ReadPointCount(const char* section, const char* key, const Load& load, uint8_t& count) {
  count = static_cast<uint8_t>(load.Read(section, key, 0));
  return count <= points_per_kind_max;
}

bool ReadArea(const char* section, const char* key, const Load& load, uint16_t& area) {
  area = static_cast<uint16_t>(load.Read(section, key, plate_slave_area_bytes_max));
  return area <= plate_slave_area_bytes_max;
}

bool LoadPlateSlave(const char* section, Load& load) {
  Iodb& db = Db();
  int index = db.PlateSlaveCount.get();
  if (index >= plate_slaves_max) return false;  // the load stops reading at 16
  PlateSlave& slave = db.PlateSlaves[index];

  slave.Status.set(0);
  slave.Type = plate_slave_type;
  slave.StartPort = static_cast<uint16_t>(load.Read(section, "StartPort_No", start_port_absent));
  slave.PlateNo = static_cast<uint16_t>(load.Read(section, "Plate_No", 255));
  if (!ReadPointCount(section, "DI_Num", load, slave.DiNum)) return false;
  if (!ReadPointCount(section, "DO_Num", load, slave.DoNum)) return false;
  if (!ReadPointCount(section, "AI_Num", load, slave.AiNum)) return false;
  if (!ReadPointCount(section, "AO_Num", load, slave.AoNum)) return false;
  slave.InputOffset = load.input_sum;
  slave.OutputOffset = load.output_sum;
  if (!ReadArea(section, "Read_Area", load, slave.ReadArea)) return false;
  if (!ReadArea(section, "Write_Area", load, slave.WriteArea)) return false;
  if (!FitsCardArea(slave.InputOffset, slave.ReadArea) || !FitsCardArea(slave.OutputOffset, slave.WriteArea))
    return false;

  load.input_sum = static_cast<uint16_t>(load.input_sum + slave.ReadArea);
  load.output_sum = static_cast<uint16_t>(load.output_sum + slave.WriteArea);
  db.PlateSlaveCount.set_release(index + 1);  // last, as for a station
  return true;
}

void StartWorkers() {
  // A thread that cannot be created is skipped; there is no one to tell.
  platform::StartThread(PlateThread, nullptr);
  platform::StartThread(CardThread, nullptr);
  Iodb& db = Db();
  for (int i = 0; i < db.CcStationCount.get(); ++i) platform::StartThread(StationThread, &db.CcStations[i]);
}

// No worker will serve the entries read so far: none is in use, so every
// point call answers 1 and the queries report nothing. Their fields stay as read.
int Refuse() {
  Iodb& db = Db();
  db.PlateSlaveCount.set(0);
  db.CcStationCount.set(0);
  return load_failed;
}

}  // namespace

int LoadConfiguration(uint16_t first_station, uint16_t last_station) {
  char path[config_path_bytes];
  if (!ComposeIniPath(path, sizeof path)) return Refuse();
  Load load{path, first_station, last_station, 0, 0};
  Iodb& db = Db();

  const int32_t slave_sections = load.Read("CONFIG", "SlaveNum", 0);
  db.DebugWord.set(load.Read("CONFIG", "debug", 0));
  db.CheckOffLine = static_cast<uint16_t>(load.Read("CONFIG", "CheckOffLine", 0));
  db.OffLineDelay = static_cast<uint32_t>(load.Read("CONFIG", "OffLineDelay", offline_delay_default_ms));
  if (db.DebugWord.get() != 0) db.DebugWord.set(OpenDebugPort());

  for (int32_t n = 1; n <= slave_sections; ++n) {
    char section[16];
    std::snprintf(section, sizeof section, "SLAVE%d", static_cast<int>(n));
    bool loaded = load.Read(section, "Slave_Type", 0) == 0 ? LoadCcStation(section, load)
                                                             : LoadPlateSlave(section, load);
    if (!loaded) return Refuse();
    if (db.PlateSlaveCount.get() >= plate_slaves_max) break;
  }

  StartWorkers();
  return load_succeeded;
}

}  // namespace pb
