#include "tools/pbsim/plant/plant.h"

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

}  // namespace pbsim
