#include "tools/pbsim/ini_layout.h"

#include <fstream>

#include "config/ini_reader.h"
#include "iodb/limits.h"

namespace pbsim {

std::string IniSlave::Name() const {
  std::string name = "SLAVE" + std::to_string(section);
  if (station) return name + " (CC station " + std::to_string(start_port) + ")";
  return name + " (plate slave, station " + std::to_string(station_no) + " plate " + std::to_string(plate_no) + ")";
}

namespace {

// Lines as the library sees them: the one last character trimmed when it is
// not printable. Good enough to point a person at a line.
std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() &&
        (static_cast<unsigned char>(line.back()) < 0x21 || static_cast<unsigned char>(line.back()) > 0x7E))
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int SectionLine(const std::vector<std::string>& lines, const std::string& section) {
  const std::string header = "[" + section + "]";
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == header) return static_cast<int>(i) + 1;
  return 0;
}

}  // namespace

int IniKeyLine(const std::filesystem::path& path, const std::string& section, const std::string& key) {
  const std::vector<std::string> lines = Lines(path);
  const int header = SectionLine(lines, section);
  if (header == 0) return 0;
  for (std::size_t i = static_cast<std::size_t>(header); i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') return 0;
    const auto equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    if (key.compare(0, equals, line, 0, equals) == 0 && equals <= key.size()) return static_cast<int>(i) + 1;
  }
  return 0;
}

IniLayout ReadIniLayout(const std::filesystem::path& path, uint16_t first_station, uint16_t last_station) {
  const std::string file = path.string();
  const std::vector<std::string> lines = Lines(path);
  auto read = [&](const std::string& section, const char* key, int32_t default_value) {
    return pb::ReadIniInt(section.c_str(), key, default_value, file.c_str());
  };
  IniLayout layout;
  layout.slave_num = read("CONFIG", "SlaveNum", 0);
  layout.debug = read("CONFIG", "debug", 0);
  layout.check_offline = static_cast<uint16_t>(read("CONFIG", "CheckOffLine", 0));
  layout.offline_delay_ms = static_cast<uint32_t>(read("CONFIG", "OffLineDelay", pb::offline_delay_default_ms));

  uint16_t input_sum = 0, output_sum = 0;
  int plate_slaves = 0, stations = 0;
  auto refuse = [&](const IniSlave& slave, const char* key, const std::string& why) {
    const std::string section = "SLAVE" + std::to_string(slave.section);
    layout.refusal = section + ": " + why;
    layout.refusal_line = key != nullptr ? IniKeyLine(path, section, key) : 0;
    if (layout.refusal_line == 0) layout.refusal_line = slave.line;
  };
  auto fits_card = [](uint16_t offset, uint16_t length) { return offset + length <= pb::card_area_bytes; };

  for (int32_t n = 1; n <= layout.slave_num; ++n) {
    IniSlave slave;
    slave.section = static_cast<int>(n);
    const std::string section = "SLAVE" + std::to_string(n);
    slave.line = SectionLine(lines, section);
    slave.station = read(section, "Slave_Type", 0) == 0;
    slave.input_offset = input_sum;
    slave.output_offset = output_sum;
    if (slave.station) {
      if (stations >= pb::cc_stations_max) {
        refuse(slave, "Slave_Type", "a seventeenth CC station; the library takes 16");
        return layout;
      }
      slave.cc_no = static_cast<uint8_t>(read(section, "CC_No", 0));
      if (slave.cc_no == 0) {
        refuse(slave, "CC_No", "CC_No is 0 or missing");
        return layout;
      }
      slave.start_port = static_cast<uint8_t>(read(section, "StartPort_No", 255));
      if (slave.start_port == 255 || slave.start_port < first_station || slave.start_port > last_station) {
        refuse(slave, "StartPort_No",
               "StartPort_No " + std::to_string(slave.start_port) + " is missing or outside the host's stations " +
                   std::to_string(first_station) + " to " + std::to_string(last_station));
        return layout;
      }
      if (!fits_card(input_sum, 112) || !fits_card(output_sum, 112)) {
        refuse(slave, nullptr, "its 112 bytes pass the end of the card's 1536-byte areas");
        return layout;
      }
      ++stations;
    } else {
      slave.station_no = static_cast<uint16_t>(read(section, "StartPort_No", 255));
      slave.plate_no = static_cast<uint16_t>(read(section, "Plate_No", 255));
      for (auto [key, field] : {std::pair{"DI_Num", &slave.di}, std::pair{"DO_Num", &slave.do_},
                                std::pair{"AI_Num", &slave.ai}, std::pair{"AO_Num", &slave.ao}}) {
        *field = static_cast<uint8_t>(read(section, key, 0));
        if (*field > pb::points_per_kind_max) {
          refuse(slave, key, std::string(key) + " " + std::to_string(*field) + " is above 128");
          return layout;
        }
      }
      for (auto [key, field] : {std::pair{"Read_Area", &slave.read_area}, std::pair{"Write_Area", &slave.write_area}}) {
        *field = static_cast<uint16_t>(read(section, key, 255));
        if (*field > pb::plate_slave_area_bytes_max) {
          refuse(slave, key, std::string(key) + " " + std::to_string(*field) + " is above 255");
          return layout;
        }
      }
      if (!fits_card(input_sum, slave.read_area) || !fits_card(output_sum, slave.write_area)) {
        refuse(slave, nullptr, "its bytes pass the end of the card's 1536-byte areas");
        return layout;
      }
      ++plate_slaves;
    }
    input_sum = static_cast<uint16_t>(input_sum + slave.InputBytes());
    output_sum = static_cast<uint16_t>(output_sum + slave.OutputBytes());
    layout.slaves.push_back(slave);
    if (plate_slaves >= pb::plate_slaves_max) break;
  }
  return layout;
}

}  // namespace pbsim
