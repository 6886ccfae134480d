#include "tools/pbsim/plant/station_numbers.h"

namespace pbsim {

int AnsweringStation(const CheckedPlant& c, int s) {
  for (std::size_t i = 0; i < c.slaves.size(); ++i) {
    const IniSlave& m = c.slaves[i].ini;
    if (m.station && s >= m.start_port && s < m.start_port + 2) return static_cast<int>(i);
  }
  return -1;
}

std::string StationName(const IniSlave& s) {
  return "station " + std::to_string(s.start_port) + " (SLAVE" + std::to_string(s.section) + ", StartPort_No " +
         std::to_string(s.start_port) + ")";
}

std::vector<std::string> OverlapNotes(const CheckedPlant& c) {
  std::vector<std::string> notes;
  for (const SlaveMatch& m : c.slaves) {
    if (!m.ini.station) continue;
    for (int s = m.ini.start_port; s < m.ini.start_port + 2; ++s) {
      const int owner = AnsweringStation(c, s);
      if (owner < 0 || &c.slaves[static_cast<std::size_t>(owner)] == &m) continue;
      const IniSlave& o = c.slaves[static_cast<std::size_t>(owner)].ini;
      notes.push_back("station number " + std::to_string(s) + ": answered by " + StationName(o) + ", which covers " +
                      std::to_string(o.start_port) + " and " + std::to_string(o.start_port + 1) + "; " +
                      StationName(m.ini) + " is not reached under it" +
                      (s == m.ini.start_port ? " (nor are its diagnostics and command points)" : ""));
    }
  }
  return notes;
}

}  // namespace pbsim
