#include "tools/pbsim/plant/plant_check.h"

#include <set>

#include "tools/pbsim/system/file_check.h"
#include "tools/pbsim/plant/station_numbers.h"

namespace pbsim {

std::optional<PointTarget> CheckedPlant::Resolve(const PointRef& point) const {
  auto count_of = [&](int ai, int di, int ao, int dout) {
    switch (point.kind) {
      case PointKind::ai: return ai;
      case PointKind::di: return di;
      case PointKind::ao: return ao;
      case PointKind::do_: return dout;
    }
    return 0;
  };
  for (std::size_t i = 0; i < slaves.size(); ++i) {
    const IniSlave& s = slaves[i].ini;
    if (!s.station && s.station_no == point.station && s.plate_no == point.plate)
      return PointTarget{static_cast<int>(i), -1, count_of(s.ai, s.di, s.ao, s.do_)};
  }
  for (std::size_t i = 0; i < slaves.size(); ++i) {
    const IniSlave& s = slaves[i].ini;
    if (!s.station || point.station < s.start_port || point.station >= s.start_port + 2) continue;
    if (slaves[i].station < 0) return std::nullopt;
    const PlantStation& station = plant.stations[static_cast<std::size_t>(slaves[i].station)];
    const int wanted = point.plate + 16 * (point.station - s.start_port);
    for (std::size_t j = 0; j < station.plates.size(); ++j) {
      const PlantStationPlate& plate = station.plates[j];
      if (plate.plate_no == wanted)
        return PointTarget{static_cast<int>(i), static_cast<int>(j), count_of(plate.ai, plate.di, plate.ao, plate.do_)};
    }
    return std::nullopt;  // the covering station decides
  }
  return std::nullopt;
}

const PlantStation* CheckedPlant::StationAt(int start_port) const {
  for (const PlantStation& station : plant.stations)
    if (station.start_port == start_port) return &station;
  return nullptr;
}

int CheckedPlant::SlaveOfStation(int start_port) const {
  for (std::size_t i = 0; i < slaves.size(); ++i)
    if (slaves[i].ini.station && slaves[i].ini.start_port == start_port) return static_cast<int>(i);
  return -1;
}

namespace {

struct Checker {
  CheckedPlant& c;
  PlantError error;

  PlantError At(int line, const std::string& message) const { return PlantError{c.plant.file, line, 0, message}; }

  std::string IniAt(const IniSlave& slave, const char* key) const {
    int line = key != nullptr ? slave.KeyLine(key) : 0;
    if (line == 0) line = slave.line;
    return c.plant.ini_display + (line > 0 ? ":" + std::to_string(line) : "");
  }

  std::string Known(bool stations) const {
    std::string list;
    for (const SlaveMatch& m : c.slaves) {
      if (m.ini.station != stations) continue;
      list += list.empty() ? "" : ", ";
      list += stations ? "start_port " + std::to_string(m.ini.start_port)
                       : "station " + std::to_string(m.ini.station_no) + " plate " + std::to_string(m.ini.plate_no);
    }
    return list.empty() ? "none" : list;
  }

  std::optional<PlantError> MatchPlateSlaves() {
    for (std::size_t k = 0; k < c.plant.plate_slaves.size(); ++k) {
      const PlantPlateSlave& p = c.plant.plate_slaves[k];
      SlaveMatch* match = nullptr;
      bool named = false;
      for (SlaveMatch& m : c.slaves) {
        if (m.ini.station || m.ini.station_no != p.station || m.ini.plate_no != p.plate) continue;
        named = true;
        if (m.plate_slave < 0) {
          match = &m;
          break;
        }
      }
      const std::string what =
          "[[plate_slave]] station " + std::to_string(p.station) + " plate " + std::to_string(p.plate);
      if (match == nullptr && named)
        return At(p.line, what + " is described twice; " + c.plant.ini_display + " names it fewer times");
      if (match == nullptr)
        return At(p.line, what + ": " + c.plant.ini_display +
                              " names no plate slave with this StartPort_No and Plate_No (it names " + Known(false) +
                              ")");
      match->plate_slave = static_cast<int>(k);
      const IniSlave& s = match->ini;
      const struct {
        const char* plant_key;
        const char* ini_key;
        std::optional<int> given;
        int ini;
      } fields[] = {{"ai", "AI_Num", p.ai, s.ai},
                    {"di", "DI_Num", p.di, s.di},
                    {"ao", "AO_Num", p.ao, s.ao},
                    {"do", "DO_Num", p.do_, s.do_},
                    {"read_area", "Read_Area", p.read_area, s.read_area},
                    {"write_area", "Write_Area", p.write_area, s.write_area}};
      for (const auto& f : fields) {
        if (!f.given || *f.given == f.ini) continue;
        const std::string at = IniAt(s, f.ini_key);
        const bool absent = s.KeyLine(f.ini_key) == 0;
        return At(p.line, what + ": " + f.plant_key + " is " + std::to_string(*f.given) + ", but " + f.ini_key +
                              " of SLAVE" + std::to_string(s.section) + " is " + std::to_string(f.ini) +
                              (absent ? " (not given there)" : "") + " (" + at + ")");
      }
    }
    return std::nullopt;
  }

  std::optional<PlantError> MatchStations() {
    for (std::size_t k = 0; k < c.plant.stations.size(); ++k) {
      const PlantStation& st = c.plant.stations[k];
      SlaveMatch* match = nullptr;
      bool named = false;
      for (SlaveMatch& m : c.slaves) {
        if (!m.ini.station || m.ini.start_port != st.start_port) continue;
        named = true;
        if (m.station < 0) {
          match = &m;
          break;
        }
      }
      const std::string what = "[[station]] start_port " + std::to_string(st.start_port);
      if (match == nullptr && named)
        return At(st.line, what + " is described twice; " + c.plant.ini_display + " names it fewer times");
      if (match == nullptr)
        return At(st.line, what + ": " + c.plant.ini_display + " names no CC station with StartPort_No " +
                               std::to_string(st.start_port) + " (it names " + Known(true) + ")");
      match->station = static_cast<int>(k);
      if (st.cc_no && *st.cc_no != match->ini.cc_no)
        return At(st.line, what + ": cc_no is " + std::to_string(*st.cc_no) + ", but CC_No of SLAVE" +
                               std::to_string(match->ini.section) + " is " + std::to_string(match->ini.cc_no) + " (" +
                               IniAt(match->ini, "CC_No") + ")");
    }
    return std::nullopt;
  }

  std::optional<PlantError> EverySlaveDescribed() const {
    for (const SlaveMatch& m : c.slaves) {
      if (m.plate_slave >= 0 || m.station >= 0) continue;
      const std::string table = m.ini.station ? "[[station]] with start_port " + std::to_string(m.ini.start_port)
                                              : "[[plate_slave]] with station " + std::to_string(m.ini.station_no) +
                                                    " and plate " + std::to_string(m.ini.plate_no);
      return At(0, IniAt(m.ini, nullptr) + ": " + m.ini.Name() + " has no hardware in the plant; add a " + table +
                       " (present = false for one that is not on the bus)");
    }
    return std::nullopt;
  }

  std::optional<PlantError> CheckInputs() const {
    for (const PlantInput& input : c.plant.inputs) {
      auto target = c.Resolve(input.point);
      if (!target)
        return At(input.line, "[[input]] " + input.point.Text() + ": no simulated plate serves station " +
                                  std::to_string(input.point.station) + " plate " + std::to_string(input.point.plate) +
                                  AnsweredBy(input.point));
      const SlaveMatch& m = c.slaves[static_cast<std::size_t>(target->slave)];
      if (m.ini.station && input.point.station == m.ini.start_port && input.point.plate == 0 &&
          input.point.kind == PointKind::ai && input.point.index <= 2)
        return At(input.line, "[[input]] " + input.point.Text() + ": the host reads station " +
                                  std::to_string(m.ini.start_port) +
                                  "'s diagnostics at analog inputs 0 to 2 of plate index 0, never this input");
      if (input.point.index >= target->count)
        return At(input.line, "[[input]] " + input.point.Text() + ": that plate has " + std::to_string(target->count) +
                                  " " + PointKindName(input.point.kind) + " points");
    }
    return std::nullopt;
  }

  // Names the station that answers the point's station number when it is
  // not the one the plant describes under that number.
  std::string AnsweredBy(const PointRef& point) const {
    const int owner = AnsweringStation(c, point.station);
    if (owner < 0) return "";
    const IniSlave& s = c.slaves[static_cast<std::size_t>(owner)].ini;
    const int plate_no = point.plate + 16 * (point.station - s.start_port);
    std::string text = ": station number " + std::to_string(point.station) + " is answered by " + StationName(s) +
                       ", which has no plate_no " + std::to_string(plate_no);
    const PlantStation* own = c.StationAt(point.station);
    if (own != nullptr && own->start_port != s.start_port)
      text += "; the host cannot address the plates of station " + std::to_string(point.station) +
              " under that number (station numbers overlap)";
    return text;
  }

  std::optional<PlantError> CheckFaults() const {
    for (const PlantFault& fault : c.plant.faults) {
      if (!IsStationFaultKind(fault.kind)) continue;
      const PlantStation* station = c.StationAt(fault.station);
      const std::string what =
          std::string("[[fault]] ") + FaultKindName(fault.kind) + " of station " + std::to_string(fault.station);
      if (station == nullptr) return At(fault.line, what + ": the plant has no [[station]] with this start_port");
      if (!station->present) return At(fault.line, what + ": that station is not on the bus (present = false)");
      if (fault.kind == FaultKind::plate_status) {
        bool found = false;
        for (const PlantStationPlate& plate : station->plates) found = found || plate.plate_no == fault.plate_no;
        if (!found) return At(fault.line, what + ": the station has no plate_no " + std::to_string(fault.plate_no));
      }
    }
    return std::nullopt;
  }

  std::optional<PlantError> CheckReferences() const {
    for (const Expectation& e : c.plant.expectations) {
      if ((e.subject == ExpectSubject::station || e.subject == ExpectSubject::command) &&
          c.StationAt(e.station) == nullptr)
        return At(e.line, "[[expect]] " + e.Describe() + ": the plant has no [[station]] with start_port " +
                              std::to_string(e.station));
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<PlantError> CheckPlant(CheckedPlant& c) {
  c.slaves.clear();
  for (const IniSlave& slave : c.ini.slaves) c.slaves.push_back(SlaveMatch{slave});
  // A configuration that the library refuses runs no slave at all.
  if (c.ini.refusal) return std::nullopt;
  Checker checker{c, {}};
  if (auto e = checker.MatchPlateSlaves()) return e;
  if (auto e = checker.MatchStations()) return e;
  if (auto e = checker.EverySlaveDescribed()) return e;
  if (auto e = checker.CheckInputs()) return e;
  if (auto e = checker.CheckFaults()) return e;
  if (auto e = checker.CheckReferences()) return e;
  return std::nullopt;
}

std::optional<PlantError> OpenPlant(const std::filesystem::path& path, const std::string& display_name,
                                    CheckedPlant& checked) {
  if (auto reason = UnreadableReason(path))
    return PlantError{display_name, 0, 0, *reason == "no such file" ? "no such plant file" : *reason};
  PlantError error;
  auto plant = ReadPlantFile(path, display_name, error);
  if (!plant) return error;
  auto at_ini = [&](const std::string& message) { return PlantError{display_name, plant->ini_line, 0, message}; };
  if (plant->ini_path.filename() != "ProfibusDrv.ini")
    return at_ini("ini \"" + plant->ini_name + "\": the driver reads its configuration from a file named ProfibusDrv.ini");
  if (auto reason = UnreadableReason(plant->ini_path))
    return at_ini("ini \"" + plant->ini_name + "\": " + *reason + " (" + plant->ini_display + ")");
  checked.plant = std::move(*plant);
  checked.ini = ReadIniLayout(checked.plant.ini_path, checked.plant.first_station, checked.plant.last_station);
  return CheckPlant(checked);
}

}  // namespace pbsim
