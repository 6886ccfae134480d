// Pieces of the host's run that its parts share (host/runner.h): the
// figures of the host's side, what it keeps per CC station, and what an
// expectation saw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/cc_station.h"
#include "tools/pbsim/host/run.h"
#include "tools/pbsim/host/station_watch.h"
#include "tools/pbsim/plant/plant_check.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::host_run {

inline constexpr uint16_t diagnostic_header_bytes = 20;
inline constexpr uint8_t diagnostic_header_type = 0x40;
inline constexpr uint32_t live_view_period_ms = 250;
inline const std::string no_hardware = "no hardware on the bus (present = false)";
inline const std::string no_reply = "no reply";
inline constexpr uint32_t window_max_ms = 0x7FFFFFFF;  // longest tick window the models take
inline constexpr uint32_t flag_cause_wait_ms = 100;          // the flag may be seen a little before the loss that set it
inline constexpr uint32_t scenario_samples_max = 4000;       // per scenario point, for the visual report
inline constexpr std::size_t trace_records_max = 2'000'000;  // requests (and bus-cycle counts) a trace keeps

// "0x" and at least digits upper-case hex digits, as printf's %0*X gives them.
std::string Hex(int value, int digits);

uint64_t SplitMix(uint64_t x);

inline bool Active(uint32_t t, uint32_t from, uint32_t to) { return t >= from && t < to; }

// How the station model spoils its reply for a reply fault of the plant file.
pb::sim::ReplyFault ReplyFaultOf(FaultKind kind);

// Analog outputs 0 and 1 and digital output 0 of plate index 0 under a
// station's own number are its command points, unless a plate slave answers
// to that address first.
bool IsCommandPoint(const CheckedPlant& c, const PointRef& p);

struct StationTrack {
  int slave = -1;
  HostState state = HostState::offline;
  bool ever_online = false;
  bool lost = false;  // offline after having been online
  std::optional<uint16_t> last_requests;
  int identity = 0;  // as the driver reports it
  int plate_count = 0;
  std::size_t commands_seen = 0;
  bool diagnostics = true;  // its own number answers to it, so its diagnostic header is readable
  StationWatch watch{""};
  std::optional<std::size_t> last_request;  // in RunRecord::requests
  int start_port = 0, cc_no = 0;  // of its slave
  pb::sim::CcStationModel* model = nullptr;  // nullptr: no hardware on the bus
  std::size_t fault_slot = 0;     // into Runner::applied_
  bool named_by_fault = false;    // some fault of the plant names its start port
};

// The card's areas an area_not_granted fault names.
const char* AreaText(Area area);

// The action's kind as the plant file names it.
const char* HostActionName(ActionKind kind);

// An expectation's outcome with the fields that say what it is about.
ExpectationOutcome Outcome(const Expectation& e, bool held, const std::string& detail, bool reached);

// What an expectation saw, kept as figures: its text is made only when the
// report needs it, so that a pending expectation costs no text per cycle.
struct Seen {
  enum class Kind { text, input, output, mask, watchdog, command } kind = Kind::text;
  const char* text = "";        // Kind::text: a word or phrase that lives as long as the run
  int64_t a = 0, b = 0, c = 0;  // the figures of the other kinds
  std::string Text() const {
    switch (kind) {
      case Kind::text: return text;
      case Kind::input: return b == 0 ? std::to_string(a) + " (result 0)" : "result " + std::to_string(b);
      case Kind::output: return "the plate has " + std::to_string(a);
      case Kind::mask:
        return std::string("mask A ") + (a ? "set" : "clear") + ", mask B " + (b ? "set" : "clear");
      case Kind::watchdog:
        return std::to_string(a) + " watchdog writes since " + FormatMs(static_cast<uint32_t>(b));
      case Kind::command:
        return std::to_string(a) + " commands received since " + FormatMs(static_cast<uint32_t>(b)) + ", " +
               std::to_string(c) + " of them matching";
    }
    return text;
  }
};

struct ExpectState {
  bool done = false;
  bool held = false;
  std::string detail;
  std::optional<Seen> last_seen;
};

}  // namespace pbsim::host_run
