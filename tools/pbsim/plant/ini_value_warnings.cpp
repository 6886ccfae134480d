#include "tools/pbsim/plant/ini_value_warnings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pbsim {

namespace {

// A PointAddress carries the station number and the plate index in four bits each.
constexpr int address_station_max = 15;
constexpr int address_plate_max = 15;

struct ValuePass {
  const IniLayout& layout;
  const std::vector<std::string>& lines;
  const std::string& display;
  std::vector<Warning> out;

  void Add(int line, std::string message) { out.push_back({display, line, std::move(message)}); }

  const std::string& Line(int number) const {
    static const std::string none;
    return number >= 1 && static_cast<std::size_t>(number) <= lines.size() ? lines[static_cast<std::size_t>(number - 1)]
                                                                            : none;
  }

  // The value text of a "key=value" line.
  std::string ValueText(int number) const {
    const std::string& line = Line(number);
    const std::size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
  }

  // A key given again in its section after the line that decided: the
  // driver reads a section up to its next header and takes the first.
  void Repeated(const IniKey& k, const std::string& where) {
    if (k.line == 0 || k.header_line == 0) return;
    for (int n = k.header_line + 1; n <= static_cast<int>(lines.size()); ++n) {
      const std::string& line = Line(n);
      if (!line.empty() && line[0] == '[') break;
      if (n == k.line || line.compare(0, k.key.size() + 1, k.key + "=") != 0) continue;
      Add(n, where + k.key + " is given again: the driver takes the first, " + Line(k.line) + " (line " +
                 std::to_string(k.line) + ")");
    }
  }

  // A number that formatted input cannot fit into 32 bits keeps its low 32.
  void Long(const IniKey& k, const std::string& where) {
    if (k.line == 0 || !k.converted) return;
    const std::string text = ValueText(k.line);
    const bool hex = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
    errno = 0;
    char* end = nullptr;
    bool fits = true;
    if (hex) {
      const unsigned long long v = std::strtoull(text.c_str() + 2, &end, 16);
      fits = errno != ERANGE && v <= 0xFFFFFFFFull;
    } else {
      const long long v = std::strtoll(text.c_str(), &end, 10);
      fits = errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX;
    }
    if (!fits)
      Add(k.line, where + k.key + "=" + text + " does not fit in 32 bits: the driver keeps its low 32 bits, " +
                      std::to_string(k.value));
  }

  void Config() {
    for (const IniKey& k : layout.config_keys) {
      Repeated(k, "");
      Long(k, "");
      if (k.line == 0 || !k.converted) continue;
      if (k.key == "OffLineDelay" && k.value < 0)
        Add(k.line, "OffLineDelay=" + std::to_string(k.value) + " is negative: the driver takes it as " +
                        std::to_string(static_cast<uint32_t>(k.value)) +
                        " ms (about 49 days), so BusOffline is practically never set");
      if (k.key == "SlaveNum" && k.value < 0)
        Add(k.line, "SlaveNum=" + std::to_string(k.value) + " is negative: the driver loads no slave");
    }
  }

  void Slaves() {
    for (const IniSlave& s : layout.slaves) {
      const std::string where = "SLAVE" + std::to_string(s.section) + ": ";
      for (const IniKey& k : s.keys) {
        Repeated(k, where);
        Long(k, where);
      }
      if (const IniKey* type = s.Key("Slave_Type"); type != nullptr && type->line > 0 && type->value != 0 &&
                                                    type->value != 1)
        Add(type->line, where + "Slave_Type=" + std::to_string(type->value) +
                            " is neither 0 (CC station) nor 1 (plate slave): the driver loads it as a plate slave");
      if (s.station) continue;
      if (s.station_no > address_station_max || s.plate_no > address_plate_max) {
        const bool plate = s.plate_no > address_plate_max;
        const int line = s.KeyLine(plate ? "Plate_No" : "StartPort_No");
        Add(line > 0 ? line : s.line,
            where + (plate ? "Plate_No " + std::to_string(s.plate_no) : "StartPort_No " + std::to_string(s.station_no)) +
                ": a point address has " + (plate ? "plate indexes 0 to 15" : "station numbers 0 to 15") +
                ", so the host cannot address this plate slave's points");
      }
    }
  }
};

}  // namespace

std::vector<Warning> IniValueWarnings(const IniLayout& layout, const std::vector<std::string>& lines,
                                      const std::string& display) {
  ValuePass pass{layout, lines, display, {}};
  pass.Config();
  pass.Slaves();
  return pass.out;
}

}  // namespace pbsim
