// The slaves of a ProfibusDrv.ini as the library loads them: read with the
// library's own INI reader, offsets handed out by the same running sums, the
// same checks and the same stop after 16 plate slaves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pbsim {

struct IniSlave {
  int section = 0;       // n of [SLAVEn]
  int line = 0;          // line of the [SLAVEn] header in the file, 0 when it has none
  bool station = false;  // Slave_Type 0: a CC station
  // CC station
  uint8_t cc_no = 0;
  uint8_t start_port = 255;
  // Plate slave
  uint16_t station_no = 255;  // StartPort_No
  uint16_t plate_no = 255;
  uint8_t ai = 0, di = 0, ao = 0, do_ = 0;
  uint16_t read_area = 255, write_area = 255;
  // Both
  uint16_t input_offset = 0, output_offset = 0;
  uint16_t InputBytes() const { return station ? 112 : read_area; }
  uint16_t OutputBytes() const { return station ? 112 : write_area; }
  std::string Name() const;  // "SLAVE3 (plate slave, station 4 plate 0)"
};

struct IniLayout {
  int32_t slave_num = 0;
  int32_t debug = 0;
  uint16_t check_offline = 0;
  uint32_t offline_delay_ms = 2000;
  std::vector<IniSlave> slaves;  // the ones the load accepts, in section order
  // Why the library will refuse this configuration, when it will.
  std::optional<std::string> refusal;
  int refusal_line = 0;
};

// Reads the INI at path as InitIODB with this station range would.
IniLayout ReadIniLayout(const std::filesystem::path& path, uint16_t first_station, uint16_t last_station);

// The line of key within [section] of the file, 0 when it is not there;
// for messages only.
int IniKeyLine(const std::filesystem::path& path, const std::string& section, const std::string& key);

}  // namespace pbsim
