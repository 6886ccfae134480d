// The plant file read: every table of the TOML document into the Plant,
// each value checked as it is read (plant.h says what each means).
#include "tools/pbsim/plant/plant.h"

#include <map>
#include <set>
#include <sstream>

#include "tools/pbsim/plant/table_reader.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

using namespace plant_reader;

void ReadCard(TableReader& root, PlantCard& card) {
  const toml::table* table = OptionalTable(root, "card");
  if (table == nullptr) return;
  TableReader t(*table, "[card]");
  t.Takes({"needs_reset", "resets_ignored", "startups_ignored", "bus_cycle_ms"});
  card.flags_dirty_at_power_on = t.Bool("needs_reset").value_or(false);
  card.resets_ignored = static_cast<int>(t.Int("resets_ignored", 0, 100).value_or(0));
  card.startups_ignored = static_cast<int>(t.Int("startups_ignored", 0, 100).value_or(0));
  card.bus_cycle_ms = static_cast<uint32_t>(t.Int("bus_cycle_ms", 1, 1000).value_or(2));
  t.Finish();
}

void ReadBoard(TableReader& root, PlantBoard& board) {
  const toml::table* table = OptionalTable(root, "board");
  if (table == nullptr) return;
  TableReader t(*table, "[board]");
  t.Takes({"starts", "writes_to_follow"});
  board.starts_main = t.Choice<bool>("starts", {{"main", true}, {"standby", false}}).value_or(true);
  board.writes_to_follow = static_cast<int>(t.Int("writes_to_follow", 0, 100).value_or(1));
  t.Finish();
}

PlantPlateSlave ReadPlateSlave(const toml::table& table) {
  TableReader t(table, "[[plate_slave]]");
  t.Takes({"station", "plate", "ai", "di", "ao", "do", "read_area", "write_area", "present"});
  PlantPlateSlave slave;
  slave.line = t.Line();
  slave.station = static_cast<int>(t.RequiredInt("station", 0, 0xFFFF));
  slave.plate = static_cast<int>(t.RequiredInt("plate", 0, 0xFFFF));
  for (auto [key, field] : {std::pair{"ai", &slave.ai}, std::pair{"di", &slave.di}, std::pair{"ao", &slave.ao},
                             std::pair{"do", &slave.do_}, std::pair{"read_area", &slave.read_area},
                             std::pair{"write_area", &slave.write_area}})
    *field = t.SmallInt(key, 0, 255);
  slave.present = t.Bool("present").value_or(true);
  t.Finish();
  return slave;
}

PlantStationPlate ReadStationPlate(const toml::table& table, int start_port) {
  TableReader t(table, "[[station.plate]] of station " + std::to_string(start_port));
  t.Takes({"plate_no", "type", "status", "ai", "di", "ao", "do", "ai_offset", "di_offset", "ao_offset", "do_offset"});
  PlantStationPlate plate;
  plate.line = t.Line();
  plate.plate_no = static_cast<int>(t.RequiredInt("plate_no", 0, 255));
  plate.type = static_cast<int>(t.RequiredInt("type", 0, 0x7F));
  plate.status = t.Status("status").value_or(0);
  plate.ai = static_cast<int>(t.Int("ai", 0, 128).value_or(0));
  plate.ao = static_cast<int>(t.Int("ao", 0, 128).value_or(0));
  for (auto [key, field] : {std::pair{"di", &plate.di}, std::pair{"do", &plate.do_}}) {
    *field = static_cast<int>(t.Int(key, 0, 128).value_or(0));
    if (*field % 16 != 0)
      Refuse(*table.get(key), t.What() + ": '" + key + "' is " + std::to_string(*field) +
                                  ", must be a multiple of 16 (the station counts digital points in words)");
  }
  for (auto [key, field] : {std::pair{"ai_offset", &plate.ai_offset}, std::pair{"di_offset", &plate.di_offset},
                             std::pair{"ao_offset", &plate.ao_offset}, std::pair{"do_offset", &plate.do_offset}})
    *field = t.SmallInt(key, 0, 0xFFFF);
  t.Finish();
  return plate;
}

PlantStation ReadStation(const toml::table& table) {
  TableReader t(table, "[[station]]");
  t.Takes({"start_port", "cc_no", "identity", "present", "reply_latency_ms", "plate"});
  PlantStation station;
  station.line = t.Line();
  station.start_port = static_cast<int>(t.RequiredInt("start_port", 0, 255));
  station.cc_no = t.SmallInt("cc_no", 0, 255);
  station.identity = static_cast<int>(t.RequiredInt("identity", 0, 0xFFFF));
  station.present = t.Bool("present").value_or(true);
  station.reply_latency_ms = t.Ms("reply_latency_ms").value_or(0);
  for (const toml::table* plate : Tables(t, "plate"))
    station.plates.push_back(ReadStationPlate(*plate, station.start_port));
  if (station.plates.size() > 32)
    throw Refusal{station.line, 0,
                  "[[station]] " + std::to_string(station.start_port) + ": a station carries at most 32 plates"};
  std::set<int> numbers;
  for (const PlantStationPlate& plate : station.plates)
    if (!numbers.insert(plate.plate_no).second)
      throw Refusal{plate.line, 0,
                    "station " + std::to_string(station.start_port) + ": plate_no " + std::to_string(plate.plate_no) +
                        " appears twice"};
  t.Finish();
  return station;
}

PlantInput ReadInput(const toml::table& table) {
  TableReader t(table, "[[input]]");
  t.Takes({"point", "wave", "value", "from", "to", "period_ms", "low", "high", "duty", "min", "max", "every_ms",
           "start_ms", "end_ms"});
  PlantInput input;
  input.line = t.Line();
  input.point = t.Point("point");
  if (!input.point.IsInput())
    Refuse(*table.get("point"), "[[input]]: " + input.point.Text() + " is an output; inputs are ai or di points");
  input.wave =
      t.Choice<Wave>(
           "wave",
           {{"constant", Wave::constant}, {"ramp", Wave::ramp}, {"square", Wave::square}, {"random", Wave::random}})
          .value_or(Wave::constant);
  const int64_t lo = 0;
  const int64_t hi = input.point.IsAnalog() ? 0xFFFF : 1;
  switch (input.wave) {
    case Wave::constant: input.value = t.RequiredInt("value", lo, hi); break;
    case Wave::ramp:
      input.from = t.RequiredInt("from", lo, hi);
      input.to = t.RequiredInt("to", lo, hi);
      input.period_ms = static_cast<uint32_t>(t.RequiredInt("period_ms", 1, 0x7FFFFFFF));
      break;
    case Wave::square:
      input.low = t.Int("low", lo, hi).value_or(0);
      input.high = t.Int("high", lo, hi).value_or(hi);
      input.period_ms = static_cast<uint32_t>(t.RequiredInt("period_ms", 2, 0x7FFFFFFF));
      input.duty = t.Number("duty", 0.0, 1.0).value_or(0.5);
      break;
    case Wave::random:
      input.min = t.Int("min", lo, hi).value_or(lo);
      input.max = t.Int("max", lo, hi).value_or(hi);
      if (input.min > input.max) Refuse(*table.get("max"), "[[input]]: 'max' is below 'min'");
      input.every_ms = static_cast<uint32_t>(t.Int("every_ms", 1, 0x7FFFFFFF).value_or(1000));
      break;
  }
  input.start_ms = t.Ms("start_ms").value_or(0);
  input.end_ms = t.Ms("end_ms").value_or(forever_ms);
  if (input.end_ms <= input.start_ms)
    Refuse(*table.get("end_ms"), "[[input]]: 'end_ms' must be later than 'start_ms'");
  t.Finish();
  return input;
}

bool IsStationFault(FaultKind kind) {
  switch (kind) {
    case FaultKind::silent:
    case FaultKind::bad_crc:
    case FaultKind::wrong_address:
    case FaultKind::wrong_function:
    case FaultKind::wrong_sequence:
    case FaultKind::bad_markers:
    case FaultKind::plate_status: return true;
    default: return false;
  }
}

bool IsReplyFault(FaultKind kind) {
  return kind == FaultKind::bad_crc || kind == FaultKind::wrong_address || kind == FaultKind::wrong_function ||
         kind == FaultKind::wrong_sequence;
}

PlantFault ReadFault(const toml::table& table) {
  TableReader t(table, "[[fault]]");
  t.Takes({"kind", "station", "function", "plate_no", "status", "area", "from_ms", "to_ms"});
  PlantFault fault;
  fault.line = t.Line();
  auto kind = t.Choice<FaultKind>("kind", {{"silent", FaultKind::silent},
                                           {"bad_crc", FaultKind::bad_crc},
                                           {"wrong_address", FaultKind::wrong_address},
                                           {"wrong_function", FaultKind::wrong_function},
                                           {"wrong_sequence", FaultKind::wrong_sequence},
                                           {"bad_markers", FaultKind::bad_markers},
                                           {"plate_status", FaultKind::plate_status},
                                           {"bus_down", FaultKind::bus_down},
                                           {"area_not_granted", FaultKind::area_not_granted},
                                           {"hold", FaultKind::hold},
                                           {"heartbeat_stall", FaultKind::heartbeat_stall}});
  if (!kind) t.Missing("kind");
  fault.kind = *kind;
  if (IsStationFault(fault.kind)) fault.station = static_cast<int>(t.RequiredInt("station", 0, 255));
  if (IsReplyFault(fault.kind)) {
    fault.function = static_cast<int>(t.Int("function", 0, 255).value_or(0));
    // The driver sends no other function codes: a fault on any other spoils nothing.
    if (fault.function != 0 && fault.function != 3 && fault.function != 6 && fault.function != 16)
      Refuse(*table.get("function"), "[[fault]]: 'function' is " + std::to_string(fault.function) +
                                         ", must be 0 (every reply), 3 (read block), 16 (write block) or 6 (command): "
                                         "the driver sends no other");
  }
  if (fault.kind == FaultKind::plate_status) {
    fault.plate_no = static_cast<int>(t.RequiredInt("plate_no", 0, 255));
    auto status = t.Status("status");
    if (!status) t.Missing("status");
    fault.status = *status;
  }
  if (fault.kind == FaultKind::area_not_granted)
    fault.area = t.Choice<Area>("area", {{"input", Area::input}, {"output", Area::output}, {"both", Area::both}})
                     .value_or(Area::both);
  fault.from_ms = t.Ms("from_ms").value_or(0);
  fault.to_ms = t.Ms("to_ms").value_or(forever_ms);
  if (fault.to_ms <= fault.from_ms) Refuse(*table.get("to_ms"), "[[fault]]: 'to_ms' must be later than 'from_ms'");
  t.Finish();
  return fault;
}

HostAction ReadAction(const toml::table& table) {
  TableReader t(table, "[[action]]");
  t.Takes({"at_ms", "set", "value", "clear", "hold", "allow_outputs", "switch", "result"});
  HostAction action;
  action.line = t.Line();
  auto at = t.Ms("at_ms");
  if (!at) t.Missing("at_ms");
  action.at_ms = *at;
  int kinds = 0;
  for (const char* key : {"set", "clear", "hold", "allow_outputs", "switch"}) kinds += t.Has(key) ? 1 : 0;
  if (kinds != 1)
    throw Refusal{action.line, 0, "[[action]]: give exactly one of 'set', 'clear', 'hold', 'allow_outputs', 'switch'"};
  if (t.Has("set")) {
    action.kind = ActionKind::set;
    action.point = t.Point("set");
    if (action.point.IsInput())
      Refuse(*table.get("set"), "[[action]]: " + action.point.Text() + " is an input; the host sets ao and do points");
    action.value = static_cast<int32_t>(action.point.IsAnalog() ? t.RequiredInt("value", 0, 0xFFFF)
                                                                : t.RequiredInt("value", INT32_MIN, INT32_MAX));
  } else if (t.Has("clear")) {
    action.kind = *t.Choice<ActionKind>(
        "clear", {{"fault_flag", ActionKind::clear_fault_flag}, {"alive", ActionKind::clear_alive}});
  } else if (t.Has("hold")) {
    const toml::node* node = table.get("hold");
    if (node->is_string()) {
      if (node->value<std::string>() != "toggle")
        Refuse(*node, "[[action]]: 'hold' is \"" + node->value<std::string>().value_or("") +
                          "\", must be true, false or \"toggle\"");
      t.Node("hold");
      action.kind = ActionKind::toggle_hold;
    } else {
      action.kind = ActionKind::hold;
      action.flag = *t.Bool("hold");
    }
  } else if (t.Has("allow_outputs")) {
    action.kind = ActionKind::allow_outputs;
    action.flag = *t.Bool("allow_outputs");
  } else {
    action.kind = ActionKind::switch_mode;
    const toml::node* node = table.get("switch");
    if (node->is_string())
      action.mode = *t.Choice<uint8_t>("switch", {{"main", 0x80}, {"standby", 0x87}});
    else
      action.mode = static_cast<uint8_t>(*t.Int("switch", 0, 255));
  }
  action.result = t.SmallInt("result", 0, 0xFFFF);
  t.Finish();
  return action;
}

Expectation ReadExpectation(const toml::table& table) {
  TableReader t(table, "[[expect]]");
  t.Takes({"at_ms", "by_ms", "after_ms", "from_ms", "until_ms", "point", "value", "result", "station", "state", "mask",
           "set", "alive", "fault_flag", "board", "watchdog", "command", "param_a", "param_b", "received"});
  Expectation e;
  e.line = t.Line();
  const bool at = t.Has("at_ms"), by = t.Has("by_ms"), during = t.Has("from_ms") || t.Has("until_ms");
  if (int(at) + int(by) + int(during) != 1)
    throw Refusal{e.line, 0,
                  "[[expect]]: give its time as 'at_ms', as 'by_ms' (with 'after_ms'), "
                  "or as 'from_ms' and 'until_ms'"};
  if (at) {
    e.timing = ExpectTiming::at;
    e.at_ms = *t.Ms("at_ms");
  } else if (by) {
    e.timing = ExpectTiming::by;
    e.by_ms = *t.Ms("by_ms");
    e.after_ms = t.Ms("after_ms").value_or(0);
    if (e.after_ms > e.by_ms) Refuse(*table.get("after_ms"), "[[expect]]: 'after_ms' lies after 'by_ms'");
  } else {
    e.timing = ExpectTiming::during;
    auto from = t.Ms("from_ms");
    auto until = t.Ms("until_ms");
    if (!from) t.Missing("from_ms");
    if (!until) t.Missing("until_ms");
    e.from_ms = *from;
    e.until_ms = *until;
    if (e.from_ms > e.until_ms) Refuse(*table.get("from_ms"), "[[expect]]: 'from_ms' lies after 'until_ms'");
  }
  int subjects = 0;
  for (const char* key : {"point", "station", "mask", "alive", "fault_flag", "board", "watchdog", "command"})
    subjects += t.Has(key) ? 1 : 0;
  if (subjects != 1)
    throw Refusal{e.line, 0,
                  "[[expect]]: give exactly one of 'point', 'station', 'mask', 'alive', 'fault_flag', "
                  "'board', 'watchdog', 'command'"};
  if (t.Has("point")) {
    e.subject = ExpectSubject::point;
    e.point = t.Point("point");
    e.value = t.Int("value", INT32_MIN, INT32_MAX);
    if (e.point.IsInput()) {
      e.result = t.SmallInt("result", 0, 0xFFFF);
      if (!e.value && !e.result) t.Missing("value");
      if (e.value && !e.result) e.result = 0;  // a value is read only with result 0
      // Any other result leaves the value the host's variable held before the call.
      if (e.value && *e.result != 0)
        Refuse(*table.get("result"), "[[expect]] " + e.point.Text() + ": 'value' with 'result' " +
                                         std::to_string(*e.result) +
                                         " can never hold: the driver gives a value only with result 0; expect the "
                                         "result alone, or the value with result 0");
    } else {
      // The host cannot read an output back: its value is the simulated plate's.
      if (t.Has("result"))
        Refuse(*table.get("result"), "[[expect]] " + e.point.Text() +
                                         ": an output has no result code; its value is checked on the simulated plate");
      if (!e.value) t.Missing("value");
    }
  } else if (t.Has("station")) {
    e.subject = ExpectSubject::station;
    e.station = static_cast<int>(t.RequiredInt("station", 0, 255));
    auto state = t.Choice<StationState>("state", {{"online", StationState::online},
                                                  {"offline", StationState::offline},
                                                  {"unconfigured", StationState::unconfigured},
                                                  {"lost", StationState::lost}});
    if (!state) t.Missing("state");
    e.state = *state;
  } else if (t.Has("mask")) {
    e.subject = ExpectSubject::mask;
    e.station = static_cast<int>(t.RequiredInt("mask", 1, 16));
    e.flag = t.Bool("set").value_or(true);
  } else if (t.Has("alive")) {
    e.subject = ExpectSubject::alive;
    e.flag = *t.Bool("alive");
  } else if (t.Has("fault_flag")) {
    e.subject = ExpectSubject::fault_flag;
    e.flag = *t.Bool("fault_flag");
  } else if (t.Has("board")) {
    e.subject = ExpectSubject::board;
    e.flag = *t.Choice<bool>("board", {{"main", true}, {"standby", false}});
  } else if (t.Has("watchdog")) {
    e.subject = ExpectSubject::watchdog;
    e.flag = *t.Bool("watchdog");
  } else {
    e.subject = ExpectSubject::command;
    e.station = static_cast<int>(t.RequiredInt("command", 0, 255));
    e.param_a = t.SmallInt("param_a", 0, 255);
    e.param_b = t.SmallInt("param_b", 0, 255);
    e.flag = t.Bool("received").value_or(true);
  }
  t.Finish();
  return e;
}

PlantRecord ReadRecord(const toml::table& table) {
  TableReader t(table, "[[record]]");
  t.Takes({"point", "every_ms"});
  PlantRecord record;
  record.line = t.Line();
  record.point = t.Point("point");
  record.every_ms = static_cast<uint32_t>(t.Int("every_ms", 1, sample_every_ms_max).value_or(0));
  t.Finish();
  return record;
}

Plant ReadPlant(const toml::table& root_table, const std::filesystem::path& path, const std::string& display_name) {
  TableReader root(root_table, "plant");
  root.Takes({"ini", "first_station", "last_station", "duration_s", "host_cycle_ms", "allow_outputs", "card", "board",
              "plate_slave", "station", "input", "fault", "action", "expect", "record"});
  Plant plant;
  plant.file = display_name;
  auto ini = root.String("ini");
  if (!ini) throw Refusal{1, 0, "'ini' is missing: name the ProfibusDrv.ini that this plant runs with"};
  plant.ini_name = *ini;
  plant.ini_line = LineOf(*root_table.get("ini"));
  plant.ini_path = path.parent_path() / *ini;
  plant.ini_display = (std::filesystem::path(display_name).parent_path() / *ini).lexically_normal().generic_string();
  plant.first_station = static_cast<uint16_t>(root.Int("first_station", 0, 0xFFFF).value_or(1));
  plant.last_station = static_cast<uint16_t>(root.Int("last_station", 0, 0xFFFF).value_or(15));
  if (plant.first_station > plant.last_station)
    Refuse(*root_table.get(root_table.contains("first_station") ? "first_station" : "last_station"),
           "first_station " + std::to_string(plant.first_station) + " is above last_station " +
               std::to_string(plant.last_station) + ": the host's station range is empty, so the driver would load no "
               "CC station");
  plant.duration_s = root.Number("duration_s", duration_s_min, duration_s_max).value_or(20.0);
  plant.host_cycle_ms = static_cast<uint32_t>(root.Int("host_cycle_ms", 1, 1000).value_or(10));
  plant.allow_outputs = root.Bool("allow_outputs").value_or(true);
  ReadCard(root, plant.card);
  ReadBoard(root, plant.board);
  for (const toml::table* t : Tables(root, "plate_slave")) plant.plate_slaves.push_back(ReadPlateSlave(*t));
  for (const toml::table* t : Tables(root, "station")) plant.stations.push_back(ReadStation(*t));
  for (const toml::table* t : Tables(root, "input")) plant.inputs.push_back(ReadInput(*t));
  for (const toml::table* t : Tables(root, "fault")) plant.faults.push_back(ReadFault(*t));
  for (const toml::table* t : Tables(root, "action")) plant.actions.push_back(ReadAction(*t));
  for (const toml::table* t : Tables(root, "expect")) plant.expectations.push_back(ReadExpectation(*t));
  for (const toml::table* t : Tables(root, "record")) plant.records.push_back(ReadRecord(*t));
  root.Finish();
  return plant;
}

}  // namespace

void toml_guard::CheckFailed(const char* check) { throw toml_guard::InternalCheck{check}; }

namespace {

// parse gives the document's table; a file that cannot be read throws a
// parse error without a line.
template <typename Parse>
std::optional<Plant> ReadPlantWith(Parse parse, const std::filesystem::path& path, const std::string& display_name,
                                   PlantError& error) {
  error = PlantError{display_name, 0, 0, ""};
  toml::table table;
  try {
    table = parse();
  } catch (const toml::parse_error& e) {
    error.line = static_cast<int>(e.source().begin.line);
    error.column = static_cast<int>(e.source().begin.column);
    error.message = "not valid TOML: " + std::string(e.description());
    if (error.line == 0) error.message = "cannot be read: " + std::string(e.description());
    return std::nullopt;
  } catch (const toml_guard::InternalCheck&) {
    error.message = "not valid TOML: the TOML parser stopped at input it does not handle";
    return std::nullopt;
  }
  try {
    return ReadPlant(table, path, display_name);
  } catch (const Refusal& refusal) {
    error.line = refusal.line;
    error.column = refusal.column;
    error.message = refusal.message;
    return std::nullopt;
  }
}

}  // namespace

std::optional<Plant> ReadPlantFile(const std::filesystem::path& path, const std::string& display_name,
                                   PlantError& error) {
  return ReadPlantWith([&] { return toml::parse_file(path.string()); }, path, display_name, error);
}

std::optional<Plant> ReadPlantText(std::string_view text, const std::filesystem::path& path,
                                   const std::string& display_name, PlantError& error) {
  return ReadPlantWith([&] { return toml::parse(text, path.string()); }, path, display_name, error);
}

}  // namespace pbsim
