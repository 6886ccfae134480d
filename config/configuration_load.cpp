#include "config/configuration_load.h"

#if !defined(PB_WINDOWS_CE)
#include <memory>
#include <new>
#endif

#include "card/card_thread.h"
#include "config/bounded_text.h"
#include "config/config_directory.h"
#include "config/debug_port.h"
#include "config/ini_reader.h"
#include "config/load_observer.h"
#include "iodb/iodb.h"
#include "iodb/point_answers.h"
#include "iodb/station_index.h"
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
  Iodb& db;
  LoadObserver* observer;  // nullptr for the library's own load
  bool effects;            // false: lay out the tables only, no event, no debug port
  int32_t section = 0;     // n of the SLAVEn being read

  int32_t Read(const char* section_name, const char* key, int32_t default_value) const {
    if (observer == nullptr) return ReadIniInt(section_name, key, default_value, path);
    IniLookup where;
    const int32_t value = ReadIniInt(section_name, key, default_value, path, &where);
    observer->KeyRead(section_name, key, default_value, value, where);
    return value;
  }

  bool Refuse(const char* key, LoadRefusal why) const {
    if (observer != nullptr) observer->Refused(section, key, why);
    return false;
  }
};

// The card exchanges only its 1536-byte areas: a slave beyond them would
// never see its data, and the image half behind them is not the card's.
bool FitsCardArea(uint16_t offset, uint16_t length) { return offset + length <= card_area_bytes; }

// Each value is cut to its field first; the check is made on what was stored.
bool LoadCcStation(const char* section, Load& load) {
  Iodb& db = load.db;
  int index = db.CcStationCount.get();
  if (index >= cc_stations_max) return load.Refuse("Slave_Type", LoadRefusal::station_table_full);
  CcStation& station = db.CcStations[index];

  station.CcNo = static_cast<uint8_t>(load.Read(section, "CC_No", 0));
  if (station.CcNo == 0) return load.Refuse("CC_No", LoadRefusal::cc_no_zero);
  station.StartPort = static_cast<uint8_t>(load.Read(section, "StartPort_No", start_port_absent));
  uint16_t start_port = station.StartPort;
  if (start_port == start_port_absent) return load.Refuse("StartPort_No", LoadRefusal::start_port_absent);
  if (start_port < load.first_station || start_port > load.last_station)
    return load.Refuse("StartPort_No", LoadRefusal::start_port_outside);
  if (!FitsCardArea(load.input_sum, station_window_bytes) || !FitsCardArea(load.output_sum, station_window_bytes))
    return load.Refuse(nullptr, LoadRefusal::station_past_card);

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
  // Not checked: a station without one times out.
  station.ResponseEvent = load.effects ? platform::CreateEvent() : nullptr;
  station.OutputOffset = load.output_sum;

  load.input_sum = static_cast<uint16_t>(load.input_sum + station_window_bytes);
  load.output_sum = static_cast<uint16_t>(load.output_sum + station_window_bytes);
  // Last, with release: a host thread that reads the count sees the whole entry.
  db.CcStationCount.set_release(index + 1);
  return true;
}

bool ReadPointCount(const char* section, const char* key, const Load& load, uint8_t& count) {
  count = static_cast<uint8_t>(load.Read(section, key, 0));
  return count <= points_per_kind_max || load.Refuse(key, LoadRefusal::count_above_128);
}

bool ReadArea(const char* section, const char* key, const Load& load, uint16_t& area) {
  area = static_cast<uint16_t>(load.Read(section, key, plate_slave_area_bytes_max));
  return area <= plate_slave_area_bytes_max || load.Refuse(key, LoadRefusal::area_above_255);
}

bool LoadPlateSlave(const char* section, Load& load) {
  Iodb& db = load.db;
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
    return load.Refuse(nullptr, LoadRefusal::plate_slave_past_card);

  load.input_sum = static_cast<uint16_t>(load.input_sum + slave.ReadArea);
  load.output_sum = static_cast<uint16_t>(load.output_sum + slave.WriteArea);
  db.PlateSlaveCount.set_release(index + 1);  // last, as for a station
  return true;
}

void StartWorkers() {
  // A thread that cannot be created is skipped; there is no one to tell.
  platform::StartThread(PlateThread, nullptr, "plate thread");
  platform::StartThread(CardThread, nullptr, "card thread");
  Iodb& db = Db();
  for (int i = 0; i < db.CcStationCount.get(); ++i) {
    // Named by the station's entry in the table, counted from 1.
    char name[] = "station thread 16";
    const int n = i + 1;
    if (n < 10) {
      name[15] = static_cast<char>('0' + n);
      name[16] = '\0';
    } else {
      name[15] = static_cast<char>('0' + n / 10);
      name[16] = static_cast<char>('0' + n % 10);
    }
    platform::StartThread(StationThread, &db.CcStations[i], name);
  }
}

// No worker will serve the entries read so far: none is in use, so every
// point call answers 1 and the queries report nothing. Their fields stay as read.
int FailLoad(Iodb& db) {
  db.PlateSlaveCount.set(0);
  db.CcStationCount.set(0);
  return load_failed;
}

// The entry just taken, as an observer is told it.
LoadedSlave Loaded(const Iodb& db, bool station) {
  LoadedSlave told;
  told.station = station;
  if (station) {
    told.index = db.CcStationCount.get() - 1;
    const CcStation& s = db.CcStations[told.index];
    told.cc_no = s.CcNo;
    told.start_port = s.StartPort;
    told.input_offset = s.InputOffset;
    told.output_offset = s.OutputOffset;
  } else {
    told.index = db.PlateSlaveCount.get() - 1;
    const PlateSlave& s = db.PlateSlaves[told.index];
    told.start_port = s.StartPort;
    told.plate_no = s.PlateNo;
    told.ai = s.AiNum;
    told.di = s.DiNum;
    told.ao = s.AoNum;
    told.do_ = s.DoNum;
    told.read_area = s.ReadArea;
    told.write_area = s.WriteArea;
    told.input_offset = s.InputOffset;
    told.output_offset = s.OutputOffset;
  }
  return told;
}

// Steps 2 to 5 of the load: the CONFIG keys and the SLAVEn sections.
int ReadConfiguration(Load& load) {
  Iodb& db = load.db;
  const int32_t slave_sections = load.Read("CONFIG", "SlaveNum", 0);
  db.DebugWord.set(load.Read("CONFIG", "debug", 0));
  db.CheckOffLine = static_cast<uint16_t>(load.Read("CONFIG", "CheckOffLine", 0));
  db.OffLineDelay = static_cast<uint32_t>(load.Read("CONFIG", "OffLineDelay", offline_delay_default_ms));
  if (load.observer != nullptr)
    load.observer->ConfigLoaded({slave_sections, db.DebugWord.get(), db.CheckOffLine, db.OffLineDelay});
  if (load.effects && db.DebugWord.get() != 0) db.DebugWord.set(OpenDebugPort());

  for (int32_t n = 1; n <= slave_sections; ++n) {
    char section[16];
    BoundedText(section, sizeof section).Add("SLAVE").AddDecimal(n);  // at most "SLAVE2147483647"
    load.section = n;
    const bool station = load.Read(section, "Slave_Type", 0) == 0;
    const bool loaded = station ? LoadCcStation(section, load) : LoadPlateSlave(section, load);
    if (!loaded) return FailLoad(db);
    if (load.observer != nullptr) load.observer->SlaveLoaded(n, Loaded(db, station));
    if (db.PlateSlaveCount.get() >= plate_slaves_max) break;
  }
  return load_succeeded;
}

}  // namespace

int LoadConfiguration(uint16_t first_station, uint16_t last_station) {
  if (LoadConfigurationTables(first_station, last_station) != load_succeeded) return load_failed;
  StartWorkers();
  return load_succeeded;
}

int LoadConfigurationTables(uint16_t first_station, uint16_t last_station) {
  char path[config_path_bytes];
  Iodb& db = Db();
  if (!ComposeIniPath(path, sizeof path)) return FailLoad(db);
  Load load{path, first_station, last_station, 0, 0, db, nullptr, true};
  if (ReadConfiguration(load) != load_succeeded) return load_failed;
  BuildStationIndex(db);
  PublishPointAnswers(db);
  return load_succeeded;
}

int LayOutConfiguration(const char* path, uint16_t first_station, uint16_t last_station, Iodb& db,
                        LoadObserver& observer) {
  Load load{path, first_station, last_station, 0, 0, db, &observer, false};
  return ReadConfiguration(load);
}

// Tools only, never the driver's own load: the scratch database is made here.
// Not in the board's library, which has no allocator (no C++ runtime) and
// no tool that lays out an INI.
#if !defined(PB_WINDOWS_CE)
int LayOutConfiguration(const char* path, uint16_t first_station, uint16_t last_station, LoadObserver& observer) {
  const std::unique_ptr<Iodb> db(new (std::nothrow) Iodb());
  if (db == nullptr) return load_failed;
  return LayOutConfiguration(path, first_station, last_station, *db, observer);
}
#endif

}  // namespace pb
