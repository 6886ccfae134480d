#include "tools/pbsim/plant/warnings.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>

#include "tools/pbsim/plant/ini_value_warnings.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

std::string Warning::Text() const {
  return file + (line > 0 ? ":" + std::to_string(line) : "") + ": warning: " + message;
}

namespace {

// The width of the field each key is stored in, in bits.
int FieldBits(bool station, const std::string& key) {
  if (key == "CheckOffLine") return 16;
  if (station) return key == "CC_No" || key == "StartPort_No" ? 8 : 32;
  if (key == "DI_Num" || key == "DO_Num" || key == "AI_Num" || key == "AO_Num") return 8;
  if (key == "StartPort_No" || key == "Plate_No" || key == "Read_Area" || key == "Write_Area") return 16;
  return 32;
}

std::string DefaultMeaning(const IniKey& k) {
  if (k.key == "Slave_Type") return "0, a CC station";
  return std::to_string(k.default_value);
}

struct IniPass {
  const IniLayout& layout;
  const std::string& display;
  std::vector<Warning> out;

  void Add(int line, std::string message) { out.push_back({display, line, std::move(message)}); }

  void Key(const IniKey& k, const std::string& where, bool station, bool missing_matters) {
    const int line = k.line > 0 ? k.line : k.header_line;
    if (k.line == 0) {
      if (missing_matters && k.header_line > 0)
        Add(line, where + k.key + " is not given; the driver takes " + DefaultMeaning(k));
      return;
    }
    if (!k.converted) {
      Add(line, where + k.key + ": the value does not convert; the driver takes " + DefaultMeaning(k));
      return;
    }
    const int bits = FieldBits(station, k.key);
    if (bits < 32) {
      const uint32_t mask = (1u << bits) - 1;
      const uint32_t stored = static_cast<uint32_t>(k.value) & mask;
      if (static_cast<uint32_t>(k.value) != stored)
        Add(line, where + k.key + "=" + std::to_string(k.value) + " is cut to its " + std::to_string(bits) +
                      " bits: the driver stores " + std::to_string(stored));
    }
  }

  void Keys() {
    for (const IniKey& k : layout.config_keys) Key(k, "", false, k.key == "SlaveNum");
    // A point count left out means no points of that kind, as it says; every
    // other key left out takes a default that is rarely what was meant.
    auto is_count = [](const std::string& key) {
      return key == "DI_Num" || key == "DO_Num" || key == "AI_Num" || key == "AO_Num";
    };
    for (const IniSlave& s : layout.slaves)
      for (const IniKey& k : s.keys) Key(k, "SLAVE" + std::to_string(s.section) + ": ", s.station, !is_count(k.key));
  }

  // Points whose bytes lie past the slave's area: inputs read 0 forever,
  // outputs never reach the plate.
  void Areas() {
    for (const IniSlave& s : layout.slaves) {
      if (s.station) continue;
      const std::string name = "SLAVE" + std::to_string(s.section) + ": ";
      const std::string plate = std::to_string(s.station_no) + "." + std::to_string(s.plate_no) + ".";
      auto check = [&](int analog, int digital, int area, const char* area_key, const char* a, const char* d,
                       const char* fate) {
        const int needed = 2 * analog + (digital + 7) / 8;
        if (needed <= area) return;
        std::string first;
        if (2 * analog > area)
          first = plate + a + std::to_string(area / 2);
        else
          first = plate + d + std::to_string((area - 2 * analog) * 8);
        Add(s.KeyLine(area_key) > 0 ? s.KeyLine(area_key) : s.line,
            name + area_key + " " + std::to_string(area) + " is too small for its points (they take " +
                std::to_string(needed) + " bytes): from " + first + " on they " + fate);
      };
      check(s.ai, s.di, s.read_area, "Read_Area", "ai", "di", "read 0 forever");
      check(s.ao, s.do_, s.write_area, "Write_Area", "ao", "do", "never reach the plate");
    }
  }

  void Overlaps() {
    std::map<int, const IniSlave*> answering;  // station number: first CC station covering it
    for (const IniSlave& s : layout.slaves) {
      if (!s.station) continue;
      for (int number = s.start_port; number <= s.start_port + 1; ++number) {
        auto [it, first] = answering.emplace(number, &s);
        if (first) continue;
        const IniSlave& a = *it->second;
        Add(s.line, "SLAVE" + std::to_string(s.section) + " (CC station " + std::to_string(s.start_port) +
                        ") shares station number " + std::to_string(number) + " with SLAVE" +
                        std::to_string(a.section) + " (CC station " + std::to_string(a.start_port) +
                        "): the driver answers station number " + std::to_string(number) + " from SLAVE" +
                        std::to_string(a.section));
      }
    }
    // The driver looks plate slaves up before stations: a plate slave under a
    // station's number takes that plate index from the station.
    for (const IniSlave& p : layout.slaves) {
      if (p.station) continue;
      auto it = answering.find(p.station_no);
      if (it == answering.end()) continue;
      const IniSlave& a = *it->second;
      Add(p.line, "SLAVE" + std::to_string(p.section) + " (plate slave, station " + std::to_string(p.station_no) +
                      " plate " + std::to_string(p.plate_no) + ") is under a station number of SLAVE" +
                      std::to_string(a.section) + " (CC station " + std::to_string(a.start_port) +
                      "): the driver answers " + std::to_string(p.station_no) + "." + std::to_string(p.plate_no) +
                      " from the plate slave, not from the station");
    }
  }

  void UnreadSections() {
    if (layout.refusal || layout.sections_read >= layout.slave_num) return;
    const bool one = layout.sections_read + 1 == layout.slave_num;
    Add(0, "SLAVE" + std::to_string(layout.sections_read + 1) +
               (one ? " is" : " to SLAVE" + std::to_string(layout.slave_num) + " are") +
               " not read: the driver stops after the sixteenth plate slave (SLAVE" +
               std::to_string(layout.sections_read) + ")");
  }
};

// Lines as they are on disk, for what the driver's reader cannot see; seen:
// each line as the driver's reader takes it.
void ScanLines(const std::filesystem::path& path, const IniLayout& layout, IniPass& pass,
               std::vector<std::string>& seen_lines) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::set<int> sections;  // n of the [SLAVEn] headers the driver can find
  std::map<std::string, int> headers;  // as the driver finds them: the first line of each
  bool config = false;
  for (int number = 1; std::getline(in, line); ++number) {
    // The reader takes a line with its line feed (a carriage return before
    // it dropped) and trims one last character: the line feed, or on a last
    // line without one, an unprintable character.
    const bool ended = !in.eof();
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    {
      std::string taken = line;
      if (!ended && !taken.empty() &&
          (static_cast<unsigned char>(taken.back()) < 0x21 || static_cast<unsigned char>(taken.back()) > 0x7E))
        taken.pop_back();
      seen_lines.push_back(std::move(taken));
    }
    std::string bare = line;
    bool bom = false;
    if (number == 1 && bare.rfind("\xEF\xBB\xBF", 0) == 0) {
      bare.erase(0, 3);
      bom = true;
    }
    std::size_t begin = bare.find_first_not_of(" \t");
    std::size_t end = bare.find_last_not_of(" \t");
    if (begin == std::string::npos) continue;
    const std::string trimmed = bare.substr(begin, end - begin + 1);
    if (trimmed.size() < 3 || trimmed.front() != '[' || trimmed.back() != ']') continue;
    // The driver's reader drops one unprintable last character, no more.
    std::string seen = line;
    if (!ended && !seen.empty() &&
        (static_cast<unsigned char>(seen.back()) < 0x21 || static_cast<unsigned char>(seen.back()) > 0x7E))
      seen.pop_back();
    const bool exact = !bom && trimmed == seen;
    const std::string name = trimmed.substr(1, trimmed.size() - 2);
    if (!exact) {
      const char* why = bom         ? "follows a byte-order mark"
                        : begin > 0 ? "has a leading blank"
                                    : "has a trailing blank";
      pass.Add(number, "header " + trimmed + " " + why + ": the driver does not see the section");
      continue;
    }
    // The driver finds only the first of two headers alike.
    if (auto [first, fresh] = headers.emplace(trimmed, number); !fresh) {
      pass.Add(number, "header " + trimmed + " again: the driver reads only the first " + trimmed + " (line " +
                           std::to_string(first->second) + ")");
      continue;
    }
    // Section names are found as they are written, upper case and all.
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != name && (upper == "CONFIG" || upper.rfind("SLAVE", 0) == 0))
      pass.Add(number, "header " + trimmed + " is not [" + upper + "]: the driver finds sections by their exact name");
    if (name == "CONFIG") config = true;
    if (name.rfind("SLAVE", 0) == 0 && name.size() > 5 && name.size() < 12 &&
        name.find_first_not_of("0123456789", 5) == std::string::npos)
      sections.insert(std::stoi(name.substr(5)));
  }
  if (!config) pass.Add(0, "no [CONFIG] section: SlaveNum is 0 and no slave is loaded");
  std::set<int> wanted;
  for (int n = 1; n <= layout.slave_num && n <= 4096; ++n) wanted.insert(n);
  if (sections != wanted) {
    std::string present;
    for (int n : sections) present += (present.empty() ? "" : ", ") + std::string("SLAVE") + std::to_string(n);
    pass.Add(0, "SlaveNum is " + std::to_string(layout.slave_num) + ", but the sections present are " +
                    (present.empty() ? std::string("none") : present));
  }
}

}  // namespace

std::vector<Warning> IniWarnings(const IniLayout& layout, const std::filesystem::path& path,
                                 const std::string& display) {
  IniPass pass{layout, display, {}};
  std::vector<std::string> lines;
  ScanLines(path, layout, pass, lines);
  pass.Keys();
  pass.Areas();
  pass.Overlaps();
  pass.UnreadSections();
  for (Warning& w : IniValueWarnings(layout, lines, display)) pass.out.push_back(std::move(w));
  return pass.out;
}

std::vector<Warning> PlantWarnings(const CheckedPlant& c, uint32_t duration_ms) {
  std::vector<Warning> out;
  const std::string end = FormatMs(duration_ms);
  auto add = [&](int line, std::string message) { out.push_back({c.plant.file, line, std::move(message)}); };
  for (const PlantFault& f : c.plant.faults)
    if (f.from_ms > duration_ms)
      add(f.line, std::string("[[fault]] ") + FaultKindName(f.kind) + " from " + FormatMs(f.from_ms) +
                      ": the run ends at " + end + ", before it begins");
  for (const PlantInput& i : c.plant.inputs)
    if (i.start_ms > duration_ms)
      add(i.line, "[[input]] " + i.point.Text() + " from " + FormatMs(i.start_ms) + ": the run ends at " + end +
                      ", before it begins");
  for (const HostAction& a : c.plant.actions)
    if (a.at_ms > duration_ms)
      add(a.line, "[[action]] at " + FormatMs(a.at_ms) + ": the run ends at " + end + ", before it");
  for (const Expectation& e : c.plant.expectations) {
    const uint32_t from = e.timing == ExpectTiming::at   ? e.at_ms
                          : e.timing == ExpectTiming::by ? e.after_ms
                                                         : e.from_ms;
    if (from > duration_ms)
      add(e.line, "[[expect]] " + e.Describe() + ": the run ends at " + end + ", before it is judged");
  }
  return out;
}

}  // namespace pbsim
