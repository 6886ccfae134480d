#include "tools/pbsim/host/run_helpers.h"

#include "tools/pbsim/plant/station_numbers.h"

namespace pbsim::host_run {

// "0x" and at least digits upper-case hex digits, as printf's %0*X gives them.
std::string Hex(int value, int digits) {
  char text[2 + 2 * sizeof(unsigned)];
  char* end = text + sizeof text;
  char* at = end;
  unsigned rest = static_cast<unsigned>(value);
  do {
    *--at = "0123456789ABCDEF"[rest & 0xF];
    rest >>= 4;
  } while (rest != 0);
  std::string hex = "0x";
  if (end - at < digits) hex.append(static_cast<std::size_t>(digits - (end - at)), '0');
  return hex.append(at, end);
}

uint64_t SplitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// How the station model spoils its reply for a reply fault of the plant file.
pb::sim::ReplyFault ReplyFaultOf(FaultKind kind) {
  switch (kind) {
    case FaultKind::bad_crc: return pb::sim::ReplyFault::kBadCrc;
    case FaultKind::wrong_address: return pb::sim::ReplyFault::kWrongAddress;
    case FaultKind::wrong_function: return pb::sim::ReplyFault::kWrongFunction;
    case FaultKind::wrong_sequence: return pb::sim::ReplyFault::kWrongSequence;
    default: return pb::sim::ReplyFault::kNone;
  }
}

// Analog outputs 0 and 1 and digital output 0 of plate index 0 under a
// station's own number are its command points, unless a plate slave answers
// to that address first.
bool IsCommandPoint(const CheckedPlant& c, const PointRef& p) {
  if (p.plate != 0) return false;
  if (!((p.kind == PointKind::ao && p.index <= 1) || (p.kind == PointKind::do_ && p.index == 0))) return false;
  for (const SlaveMatch& m : c.slaves)
    if (!m.ini.station && m.ini.station_no == p.station && m.ini.plate_no == p.plate) return false;
  const int owner = AnsweringStation(c, p.station);
  return owner >= 0 && p.station == c.slaves[static_cast<std::size_t>(owner)].ini.start_port;
}

// An expectation's outcome with the fields that say what it is about.
ExpectationOutcome Outcome(const Expectation& e, bool held, const std::string& detail, bool reached) {
  ExpectationOutcome o;
  o.line = e.line;
  o.what = e.Describe();
  o.held = held;
  o.detail = detail;
  o.reached = reached;
  static const char* const kinds[] = {"point",      "station", "mask",     "alive",
                                      "fault_flag", "board",   "watchdog", "command"};
  o.kind = kinds[static_cast<int>(e.subject)];
  switch (e.timing) {
    case ExpectTiming::at:
      o.timing = "at";
      o.from_ms = o.until_ms = e.at_ms;
      break;
    case ExpectTiming::by:
      o.timing = "by";
      o.from_ms = e.after_ms;
      o.until_ms = e.by_ms;
      break;
    case ExpectTiming::during:
      o.timing = "during";
      o.from_ms = e.from_ms;
      o.until_ms = e.until_ms;
      break;
  }
  if (e.subject == ExpectSubject::point) {
    o.point = e.point.Text();
    o.value = e.value;
    o.result = e.result;
  }
  if (e.subject == ExpectSubject::station || e.subject == ExpectSubject::command || e.subject == ExpectSubject::mask)
    o.station = e.station;
  if (e.subject == ExpectSubject::station) o.state = StationStateName(e.state);
  return o;
}

// The card's areas an area_not_granted fault names.
const char* AreaText(Area area) {
  return area == Area::input ? "input area" : area == Area::output ? "output area" : "areas";
}

const char* HostActionName(ActionKind kind) {
  switch (kind) {
    case ActionKind::set: return "set";
    case ActionKind::clear_fault_flag: return "clear_fault_flag";
    case ActionKind::clear_alive: return "clear_alive";
    case ActionKind::hold: return "hold";
    case ActionKind::toggle_hold: return "toggle_hold";
    case ActionKind::allow_outputs: return "allow_outputs";
    case ActionKind::switch_mode: return "switch";
  }
  return "?";
}

}  // namespace pbsim::host_run
