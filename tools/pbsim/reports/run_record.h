// The record of one run: everything the reports show, filled in by the
// host's run (host/run.h) and read by each writer (text and JSON in
// report.h, html_report.h, trace_events.h, the samples' CSV), which take
// nothing else of the run. In virtual time a run's record is the same on
// every run but for wall_s.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/pbsim/host/samples.h"
#include "tools/pbsim/host/station_watch.h"
#include "tools/pbsim/plant/plant.h"
#include "tools/pbsim/plant/warnings.h"

namespace pbsim {

// Where a point expectation was judged, for the trend charts.
struct JudgedMark {
  int line = 0;
  PointRef point;
  uint32_t t_ms = 0;
  bool held = false;
  std::optional<int64_t> value;  // expected
  std::optional<int> result;     // expected, when no value is: drawn as a band over its window
  uint32_t from_ms = 0, until_ms = 0;  // the window judged (at: from = until)
};

// A request as a station's hardware heard it, with how the driver fared.
struct RequestRecord {
  int station = 0;  // start_port
  uint32_t t_ms = 0;
  uint8_t function = 0;
  uint16_t first_register = 0, registers = 0;
  bool answered = false;
  uint32_t wait_ms = 0;  // until the station heard the next request (at most 2000)
};

// One event of the run: the text for a person and, for scripts, what it is
// about. Fields that do not apply stay empty.
struct TimelineEvent {
  uint32_t t_ms = 0;
  std::string what;
  std::string kind;  // init, run, fault, host, card, station, plate_station, board, watchdog, alive, fault_flag
  std::string change;  // begins, ends, configured, lost, recovered, failing, set, clear, ...
  std::optional<int> station;  // a CC station's start_port, or a station number
  std::optional<int> plate;
  std::string point;  // "1.3.ao0"
  std::string fault;  // a [[fault]] kind
  std::string cause;  // why, when the tool can tell
  std::optional<int> result;  // of a host call
};

struct StationReport {
  int start_port = 0;
  int cc_no = 0;
  int identity = 0;  // from the plant
  bool present = true;
  std::string state;                     // online, offline, unconfigured
  uint64_t requests = 0;                 // read-block and write-block requests the driver sent
  std::vector<uint16_t> cycle_times_ms;  // one per host cycle in which the station made requests
  int losses = 0;
  int recoveries = 0;
  uint32_t commands_received = 0;  // by the simulated station
  bool diagnostics = true;         // the host reaches its diagnostic header (RequestCount, CycleTime)
  std::string note;                // why it is unconfigured or unreachable, or that it has no hardware
  int failures = 0;                // failed requests in a row at the end, as the driver counts them
  std::vector<StateSpan> spans;    // offline, configuring, online, failing, lost
  std::vector<CycleSample> cycles;
};

// The plate slaves under one station number that no CC station covers.
struct PlateStationReport {
  int station = 0;
  bool present = true;  // some plate slave of it is on the bus
  std::string state;    // online, offline (as the online masks give it)
  std::string note;
  int losses = 0;
  int recoveries = 0;
  std::vector<StateSpan> spans;  // online, offline
};

struct FaultWindow {
  int line = 0;
  std::string what;
  int station = 0;  // 0: not a station's fault
  uint32_t from_ms = 0, to_ms = 0;
  bool global = false;  // bus, card areas, host: reaches every station
};

struct LatencyRecord {
  int line = 0;
  PointRef point;
  int32_t value = 0;
  uint32_t set_ms = 0;
  std::optional<uint32_t> seen_ms;  // when the simulated plate first had the value
};

struct PointRow {
  std::string plate;   // "4.0"
  std::string source;  // "SLAVE1 plate slave" / "station 1 plate 16 type 0x12"
  PointKind kind = PointKind::ai;
  std::vector<int64_t> values;
  std::vector<int> results;  // inputs: result codes of GetAiAD / GetDiAD; outputs: empty
  // Inputs read with result 0 but not refreshed for more than --stale-after
  // host cycles: how old they are (a failing station's keep their last values).
  std::optional<uint32_t> stale_ms;
};

struct ExpectationOutcome {
  int line = 0;
  std::string what;
  bool held = false;
  std::string detail;   // why it failed, or when it held
  bool reached = true;  // false: the run ended (shortened or interrupted) before it was judged
  // What it is about, for scripts.
  std::string kind;    // point, station, mask, alive, fault_flag, board, watchdog, command, action
  std::string timing;  // at, by, during
  uint32_t from_ms = 0, until_ms = 0;  // the window judged (at: from = until)
  std::optional<int> station;
  std::string point;
  std::optional<int64_t> value;
  std::optional<int> result;
  std::string state;  // station
};

struct HostStatusSnapshot {
  uint8_t hold = 0;
  uint8_t io_flags = 0;
  uint16_t mask_a = 0, mask_b = 0;
  uint8_t redundancy_mode = 0;
  uint8_t fault_flags = 0;
  uint16_t heartbeat = 0;
};

struct RunRecord {
  std::string plant;
  std::string ini;
  bool real_time = false;
  uint32_t duration_ms = 0;
  uint32_t host_cycle_ms = 0;
  uint64_t seed = 0;
  int32_t init_result = 0;
  std::optional<uint32_t> card_started_ms;
  std::string card_not_started_why;  // when it never started
  std::vector<TimelineEvent> timeline;
  std::vector<StationReport> stations;
  std::vector<LatencyRecord> latencies;
  uint32_t end_ms = 0;
  bool stopped = false;  // interrupted before its duration
  double wall_s = 0;     // wall-clock seconds from InitIODB to the end of the run
  double Speed() const;  // virtual seconds per wall second
  HostStatusSnapshot status;
  bool board_main = true;
  uint32_t watchdog_writes = 0;
  std::vector<PointRow> points;
  std::vector<ExpectationOutcome> expectations;
  std::vector<std::string> notes;  // station numbers answered by another station
  std::vector<PlateStationReport> plate_stations;
  std::vector<FaultWindow> faults;
  std::vector<SampleSeries> samples;
  std::vector<JudgedMark> marks;
  std::vector<RequestRecord> requests;  // with RunOptions::keep_requests
  bool requests_cut = false;            // the run made more than the record keeps
  std::vector<std::pair<uint32_t, uint64_t>> bus_cycles;  // the card's bus cycles, once per host cycle (with keep_requests)
  uint32_t stale_after_ms = 0;    // inputs older than this are marked stale
  std::vector<Warning> warnings;  // the warning pass before the run
  std::string trace_error;        // why the port trace could not be written
  bool AllHeld() const;  // every expectation held or was not reached
};

}  // namespace pbsim
