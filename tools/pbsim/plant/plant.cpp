#include "tools/pbsim/plant/plant.h"

#include "tools/pbsim/plant/guarded_toml.h"

#include <map>
#include <set>
#include <sstream>

#include "tools/pbsim/reports/text.h"

namespace pbsim {

std::string PlantError::Text() const {
  std::string text = file;
  if (line > 0) {
    text += ":" + std::to_string(line);
    if (column > 0) text += ":" + std::to_string(column);
  }
  return text + ": " + message;
}

const char* PointKindName(PointKind kind) {
  switch (kind) {
    case PointKind::ai: return "ai";
    case PointKind::di: return "di";
    case PointKind::ao: return "ao";
    case PointKind::do_: return "do";
  }
  return "?";
}

uint16_t PointRef::Address() const {
  return static_cast<uint16_t>((station & 0xF) << 12 | (plate & 0xF) << 8 | (index & 0xFF));
}

std::string PointRef::Text() const {
  return std::to_string(station) + "." + std::to_string(plate) + "." + PointKindName(kind) + std::to_string(index);
}

namespace {

std::optional<int> ParseNumber(const std::string& text, int max) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PointRef> ParsePointRef(const std::string& text) {
  const auto first = text.find('.');
  const auto second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::string point = text.substr(second + 1);
  if (point.size() < 3) return std::nullopt;
  PointRef ref;
  const std::string kind = point.substr(0, 2);
  if (kind == "ai")
    ref.kind = PointKind::ai;
  else if (kind == "di")
    ref.kind = PointKind::di;
  else if (kind == "ao")
    ref.kind = PointKind::ao;
  else if (kind == "do")
    ref.kind = PointKind::do_;
  else
    return std::nullopt;
  auto station = ParseNumber(text.substr(0, first), 15);
  auto plate = ParseNumber(text.substr(first + 1, second - first - 1), 15);
  auto index = ParseNumber(point.substr(2), 255);
  if (!station || !plate || !index) return std::nullopt;
  ref.station = *station;
  ref.plate = *plate;
  ref.index = *index;
  return ref;
}

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::silent: return "silent";
    case FaultKind::bad_crc: return "bad_crc";
    case FaultKind::wrong_address: return "wrong_address";
    case FaultKind::wrong_function: return "wrong_function";
    case FaultKind::wrong_sequence: return "wrong_sequence";
    case FaultKind::bad_markers: return "bad_markers";
    case FaultKind::plate_status: return "plate_status";
    case FaultKind::bus_down: return "bus_down";
    case FaultKind::area_not_granted: return "area_not_granted";
    case FaultKind::hold: return "hold";
    case FaultKind::heartbeat_stall: return "heartbeat_stall";
  }
  return "?";
}

const char* StationStateName(StationState state) {
  switch (state) {
    case StationState::online: return "online";
    case StationState::offline: return "offline";
    case StationState::unconfigured: return "unconfigured";
    case StationState::lost: return "lost";
  }
  return "?";
}

std::string Expectation::Describe() const {
  std::string what;
  switch (subject) {
    case ExpectSubject::point:
      what = "point " + point.Text();
      if (value) what += " = " + std::to_string(*value);
      if (result) what += " (result " + std::to_string(*result) + ")";
      break;
    case ExpectSubject::station: what = "station " + std::to_string(station) + " " + StationStateName(state); break;
    case ExpectSubject::mask:
      what = "mask bit of station " + std::to_string(station) + (flag ? " set" : " clear");
      break;
    case ExpectSubject::alive: what = std::string("alive bit ") + (flag ? "set" : "clear"); break;
    case ExpectSubject::fault_flag: what = std::string("fault flag ") + (flag ? "set" : "clear"); break;
    case ExpectSubject::board: what = std::string("board ") + (flag ? "main" : "standby"); break;
    case ExpectSubject::watchdog: what = flag ? "watchdog writes" : "no watchdog writes"; break;
    case ExpectSubject::command:
      what = std::string(flag ? "command" : "no command") + " at station " + std::to_string(station);
      if (param_a) what += " a=" + std::to_string(*param_a);
      if (param_b) what += " b=" + std::to_string(*param_b);
      break;
  }
  switch (timing) {
    case ExpectTiming::at: return what + " at " + FormatMs(at_ms);
    case ExpectTiming::by:
      return what + (after_ms > 0 ? " between " + FormatMs(after_ms) + " and " : " by ") + FormatMs(by_ms);
    case ExpectTiming::during: return what + " from " + FormatMs(from_ms) + " until " + FormatMs(until_ms);
  }
  return what;
}

namespace {

struct Refusal {
  int line;
  int column;
  std::string message;
};

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
int ColumnOf(const toml::node& node) { return static_cast<int>(node.source().begin.column); }

[[noreturn]] void Refuse(const toml::node& node, const std::string& message) {
  throw Refusal{LineOf(node), ColumnOf(node), message};
}

// Reads the keys of one table and refuses the ones it was not asked for.
class TableReader {
 public:
  TableReader(const toml::table& table, std::string what) : table_(table), what_(std::move(what)) {}

  int Line() const { return LineOf(table_); }
  const std::string& What() const { return what_; }
  bool Has(const std::string& key) const { return table_.contains(key); }

  const toml::node* Node(const std::string& key) {
    used_.insert(key);
    return table_.get(key);
  }

  std::optional<int64_t> Int(const std::string& key, int64_t min, int64_t max) {
    const toml::node* node = Node(key);
    if (node == nullptr) return std::nullopt;
    // Asked only of an integer: the conversion of a float such as 7e101 overflows.
    if (!node->is_integer()) Refuse(*node, what_ + ": '" + key + "' must be an integer");
    auto value = node->value<int64_t>();
    if (!value) Refuse(*node, what_ + ": '" + key + "' must be an integer");
    if (*value < min || *value > max)
      Refuse(*node, what_ + ": '" + key + "' is " + std::to_string(*value) + ", must be " + std::to_string(min) +
                        " to " + std::to_string(max));
    return value;
  }

  // An Int whose range fits an int.
  std::optional<int> SmallInt(const std::string& key, int min, int max) {
    auto value = Int(key, min, max);
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
  }

  int64_t RequiredInt(const std::string& key, int64_t min, int64_t max) {
    auto value = Int(key, min, max);
    if (!value) Missing(key);
    return *value;
  }

  std::optional<uint32_t> Ms(const std::string& key) {
    auto value = Int(key, 0, 0x7FFFFFFF);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
  }

  std::optional<double> Number(const std::string& key, double min, double max) {
    const toml::node* node = Node(key);
    if (node == nullptr) return std::nullopt;
    auto value = node->value<double>();
    if (!(node->is_integer() || node->is_floating_point()) || !value)
      Refuse(*node, what_ + ": '" + key + "' must be a number");
    // Written so that nan fails too.
    if (!(*value >= min && *value <= max))
      Refuse(*node, what_ + ": '" + key + "' must be " + Trim(min) + " to " + Trim(max));
    return value;
  }

  std::optional<bool> Bool(const std::string& key) {
    const toml::node* node = Node(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_boolean()) Refuse(*node, what_ + ": '" + key + "' must be true or false");
    return node->value<bool>();
  }

  std::optional<std::string> String(const std::string& key) {
    const toml::node* node = Node(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_string()) Refuse(*node, what_ + ": '" + key + "' must be a string");
    return node->value<std::string>();
  }

  // A string out of a fixed list.
  template <typename T>
  std::optional<T> Choice(const std::string& key, const std::vector<std::pair<std::string, T>>& choices) {
    auto text = String(key);
    if (!text) return std::nullopt;
    for (const auto& [name, value] : choices)
      if (name == *text) return value;
    std::string names;
    for (const auto& choice : choices) names += (names.empty() ? "" : ", ") + choice.first;
    Refuse(*table_.get(key), what_ + ": '" + key + "' is \"" + *text + "\", must be one of " + names);
  }

  PointRef Point(const std::string& key) {
    auto text = String(key);
    if (!text) Missing(key);
    auto ref = ParsePointRef(*text);
    if (!ref)
      Refuse(*table_.get(key), what_ + ": '" + key + "' is \"" + *text +
                                   "\", must be station.plate.kindN with kind ai, di, ao or do (e.g. \"1.0.ai3\")");
    return *ref;
  }

  // A plate status by name or number.
  std::optional<int> Status(const std::string& key) {
    const toml::node* node = Node(key);
    if (node == nullptr) return std::nullopt;
    if (node->is_integer()) return static_cast<int>(*Int(key, 0, 255));
    return *Choice<int>(key, {{"good", 0}, {"faulted", 0xE0}, {"unreadable", 1}});
  }

  [[noreturn]] void Missing(const std::string& key) const {
    throw Refusal{Line(), 0, what_ + ": '" + key + "' is missing"};
  }

  // Keys that this kind of table does not take.
  void Finish() const {
    for (auto&& [key, node] : table_) {
      if (used_.count(std::string(key.str())) == 0)
        throw Refusal{static_cast<int>(key.source().begin.line), static_cast<int>(key.source().begin.column),
                      what_ + ": unknown key '" + std::string(key.str()) + "'"};
    }
  }

 private:
  static std::string Trim(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }

  const toml::table& table_;
  std::string what_;
  std::set<std::string> used_;
};

// The tables of an array of tables ("[[name]]").
std::vector<const toml::table*> Tables(TableReader& root, const std::string& key) {
  std::vector<const toml::table*> tables;
  const toml::node* node = root.Node(key);
  if (node == nullptr) return tables;
  const toml::array* array = node->as_array();
  if (array == nullptr) Refuse(*node, "'" + key + "' must be written as [[" + key + "]] tables");
  for (const toml::node& element : *array) {
    const toml::table* table = element.as_table();
    if (table == nullptr) Refuse(element, "'" + key + "' must be written as [[" + key + "]] tables");
    tables.push_back(table);
  }
  return tables;
}

// A table that may be left out ("[name]"); null when it is.
const toml::table* OptionalTable(TableReader& root, const std::string& key) {
  const toml::node* node = root.Node(key);
  if (node == nullptr) return nullptr;
  if (!node->is_table()) Refuse(*node, "'" + key + "' must be a table");
  return node->as_table();
}

void ReadCard(TableReader& root, PlantCard& card) {
  const toml::table* table = OptionalTable(root, "card");
  if (table == nullptr) return;
  TableReader t(*table, "[card]");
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
  board.starts_main = t.Choice<bool>("starts", {{"main", true}, {"standby", false}}).value_or(true);
  board.writes_to_follow = static_cast<int>(t.Int("writes_to_follow", 0, 100).value_or(1));
  t.Finish();
}

PlantPlateSlave ReadPlateSlave(const toml::table& table) {
  TableReader t(table, "[[plate_slave]]");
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
  if (IsReplyFault(fault.kind)) fault.function = static_cast<int>(t.Int("function", 0, 255).value_or(0));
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
      t.Choice<int>("hold", {{"toggle", 0}});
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
  PlantRecord record;
  record.line = t.Line();
  record.point = t.Point("point");
  record.every_ms = static_cast<uint32_t>(t.Int("every_ms", 1, sample_every_ms_max).value_or(0));
  t.Finish();
  return record;
}

Plant ReadPlant(const toml::table& root_table, const std::filesystem::path& path, const std::string& display_name) {
  TableReader root(root_table, "plant");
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
