// What the configuration load reads and decides, told as it happens: for
// tools that show a ProfibusDrv.ini as the library loads it. The values come
// in plain records, so that a tool learns what the load stored without
// reading the library's tables. The library's own load runs without an
// observer.
#pragma once

#include <cstdint>

#include "config/ini_reader.h"

namespace pb {

// Why the load stopped.
enum class LoadRefusal : uint8_t {
  cc_no_zero,           // "CC_No" stored as 0
  start_port_absent,    // "StartPort_No" of a CC station stored as 255
  start_port_outside,   // ... below FirstStation or above LastStation
  station_table_full,   // a seventeenth CC station
  station_past_card,    // its 112 bytes pass the card's areas
  count_above_128,      // a point count of a plate slave
  area_above_255,       // "Read_Area" or "Write_Area"
  plate_slave_past_card,  // its areas pass the card's areas
};

// The CONFIG values as the load stored them.
struct LoadedConfig {
  int32_t slave_sections = 0;  // "SlaveNum"
  int32_t debug = 0;           // as read; the tools' load opens no debug port
  uint16_t check_offline = 0;
  uint32_t offline_delay_ms = 0;
};

// One slave as the load stored it, each value cut to its field.
struct LoadedSlave {
  bool station = false;  // a CC station; else a plate slave
  int index = 0;         // its entry in the CcStations or PlateSlaves table
  uint8_t cc_no = 0;        // CC station
  uint16_t start_port = 0;  // CC station: stored in 8 bits; plate slave: "StartPort_No"
  uint16_t plate_no = 0;    // plate slave, and the counts and areas below
  uint8_t ai = 0, di = 0, ao = 0, do_ = 0;
  uint16_t read_area = 0, write_area = 0;
  uint16_t input_offset = 0, output_offset = 0;  // both: where its bytes sit in the image halves
};

class LoadObserver {
 public:
  // One key as the load read it: ReadIniInt's result and where it came from.
  virtual void KeyRead(const char* section, const char* key, int32_t default_value, int32_t value,
                       const IniLookup& where) = 0;
  // The CONFIG section read, before any SLAVEn.
  virtual void ConfigLoaded(const LoadedConfig& config) = 0;
  // SLAVEn loaded.
  virtual void SlaveLoaded(int32_t n, const LoadedSlave& slave) = 0;
  // The load stops at SLAVEn (0: before any section); key is the one that
  // decided, nullptr when the section as a whole did.
  virtual void Refused(int32_t n, const char* key, LoadRefusal why) = 0;

 protected:
  ~LoadObserver() = default;
};

// The library's load of the file at path with this host station range,
// telling observer each key it reads, each slave it takes and why it stops,
// without any effect: it fills a scratch database of its own (no event, no
// debug port, no worker), and the process's tables stay as they are. The
// load's result (0 loaded, 1 refused).
int LayOutConfiguration(const char* path, uint16_t first_station, uint16_t last_station, LoadObserver& observer);

}  // namespace pb
