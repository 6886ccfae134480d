// What the configuration load reads and decides, told as it happens: for
// tools that show a ProfibusDrv.ini as the library loads it. Internal; the
// library's own load runs without an observer.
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

class LoadObserver {
 public:
  // One key as the load read it: ReadIniInt's result and where it came from.
  virtual void KeyRead(const char* section, const char* key, int32_t default_value, int32_t value,
                       const IniLookup& where) = 0;
  // SLAVEn loaded as entry index of the CcStations (station) or PlateSlaves table.
  virtual void SlaveLoaded(int32_t n, bool station, int index) = 0;
  // The load stops at SLAVEn (0: before any section); key is the one that
  // decided, nullptr when the section as a whole did.
  virtual void Refused(int32_t n, const char* key, LoadRefusal why) = 0;

 protected:
  ~LoadObserver() = default;
};

}  // namespace pb
