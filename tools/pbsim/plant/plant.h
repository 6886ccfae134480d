// A plant file: the ProfibusDrv.ini it runs with, the simulated hardware
// behind that configuration, and a scenario of timed host actions and
// expectations. Written in TOML; every record keeps the line it came from so
// that a refusal can point at it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pbsim {

// A refusal of a plant file (or of its INI): where, and what is wrong.
struct PlantError {
  std::string file;  // as the user named it
  int line = 0;      // 0: the file as a whole
  int column = 0;
  std::string message;
  std::string Text() const;  // "file:line:column: message"
};

enum class PointKind { ai, di, ao, do_ };
const char* PointKindName(PointKind kind);  // "ai", "di", "ao", "do"

// A point as the host addresses it: "station.plate.kindN", e.g. "1.0.ai3".
struct PointRef {
  int station = 0;  // 0 to 15
  int plate = 0;    // plate index under the station number, 0 to 15
  PointKind kind = PointKind::ai;
  int index = 0;  // 0 to 255
  uint16_t Address() const;
  std::string Text() const;
  bool IsInput() const { return kind == PointKind::ai || kind == PointKind::di; }
  bool IsAnalog() const { return kind == PointKind::ai || kind == PointKind::ao; }
  bool operator==(const PointRef&) const = default;
};
std::optional<PointRef> ParsePointRef(const std::string& text);

inline constexpr uint32_t forever_ms = UINT32_MAX;

// How long a plant may run, in the file and on the command line alike.
inline constexpr double duration_s_min = 0.001;
inline constexpr double duration_s_max = 86400.0;
// The longest interval between two samples of a point, in the file and on the
// command line alike.
inline constexpr uint32_t sample_every_ms_max = 3'600'000;
// A duration within those bounds in whole milliseconds, rounded.
inline uint32_t DurationMs(double seconds) { return static_cast<uint32_t>(seconds * 1000.0 + 0.5); }

struct PlantCard {
  bool flags_dirty_at_power_on = false;  // the card must be reset before it starts
  int resets_ignored = 0;
  int startups_ignored = 0;  // start-up sequences after which it still does not run
  uint32_t bus_cycle_ms = 2;
};

struct PlantBoard {
  bool starts_main = true;
  int writes_to_follow = 1;  // 0: the board never follows a command
};

// A plate slave: matched to its INI section by station and plate number.
// Counts and areas not given are taken from the INI; given ones must match.
struct PlantPlateSlave {
  int line = 0;
  int station = 0;
  int plate = 0;
  std::optional<int> ai, di, ao, do_, read_area, write_area;
  bool present = true;  // false: no hardware on the bus for it
};

struct PlantStationPlate {
  int line = 0;
  int plate_no = 0;                                               // 16 to 31 answer under start_port + 1, 32 up: none
  int type = 0;                                                   // bit 7 clear; the library reports it with bit 7 set
  int status = 0;                                                 // 0 good, 0xE0 faulted, other: not readable
  int ai = 0, di = 0, ao = 0, do_ = 0;                            // di and do in multiples of 16
  std::optional<int> ai_offset, di_offset, ao_offset, do_offset;  // laid out in plate order when absent
};

// A CC station: matched to its INI section by start_port.
struct PlantStation {
  int line = 0;
  int start_port = 0;
  std::optional<int> cc_no;  // from the INI when absent
  int identity = 0;
  bool present = true;
  uint32_t reply_latency_ms = 0;
  std::vector<PlantStationPlate> plates;
};

enum class Wave { constant, ramp, square, random };

// The value a simulated input takes over time.
struct PlantInput {
  int line = 0;
  PointRef point;
  Wave wave = Wave::constant;
  int64_t value = 0;          // constant
  int64_t from = 0, to = 0;   // ramp: from .. to over period_ms, then again
  int64_t low = 0, high = 1;  // square: high for duty * period_ms, then low
  double duty = 0.5;
  int64_t min = 0, max = 0;  // random: a new value every every_ms
  uint32_t period_ms = 1000;
  uint32_t every_ms = 1000;
  uint32_t start_ms = 0;  // active window; a later entry wins where windows overlap
  uint32_t end_ms = forever_ms;
};

enum class FaultKind {
  silent,            // a station does not answer
  bad_crc,           // a station's replies carry a wrong CRC
  wrong_address,     // ... the wrong link address
  wrong_function,    // ... a function code with bit 7 set
  wrong_sequence,    // ... the wrong sequence byte
  bad_markers,       // a station's input block markers are wrong
  plate_status,      // a station plate reports another status
  bus_down,          // the card's bus stops
  area_not_granted,  // the card does not grant a process-data area
  hold,              // the host sets its hold byte
  heartbeat_stall,   // the host stops changing its heartbeat
};
const char* FaultKindName(FaultKind kind);
// Whether a fault of the kind is on one station (the others are the card's
// or the host's).
inline bool IsStationFaultKind(FaultKind kind) {
  return kind != FaultKind::bus_down && kind != FaultKind::area_not_granted && kind != FaultKind::hold &&
         kind != FaultKind::heartbeat_stall;
}

enum class Area { input, output, both };

struct PlantFault {
  int line = 0;
  FaultKind kind = FaultKind::silent;
  int station = 0;   // start_port of the station (station faults)
  int plate_no = 0;  // plate_status
  int status = 0;    // plate_status
  int function = 0;  // reply faults: only replies to this function code; 0 every reply
  Area area = Area::both;
  uint32_t from_ms = 0;
  uint32_t to_ms = forever_ms;
};

enum class ActionKind {
  set,               // SetAoAD / SetDoAD of a point
  clear_fault_flag,  // clear bit 7 of offset 33
  clear_alive,       // clear bit 3 of offset 19
  hold,              // write the hold byte
  toggle_hold,
  allow_outputs,  // set or clear bit 4 of offset 19
  switch_mode,    // SwitchToXXXX
};

struct HostAction {
  int line = 0;
  uint32_t at_ms = 0;
  ActionKind kind = ActionKind::set;
  PointRef point;
  int32_t value = 0;
  bool flag = false;          // hold, allow_outputs
  uint8_t mode = 0;           // switch_mode
  std::optional<int> result;  // expected result code of the call
};

enum class ExpectSubject { point, station, mask, alive, fault_flag, board, watchdog, command };
enum class ExpectTiming { at, by, during };
enum class StationState { online, offline, unconfigured, lost };
const char* StationStateName(StationState state);

struct Expectation {
  int line = 0;
  ExpectSubject subject = ExpectSubject::point;
  ExpectTiming timing = ExpectTiming::at;
  uint32_t at_ms = 0;                  // at
  uint32_t after_ms = 0, by_ms = 0;    // by: holds at some sample in [after_ms, by_ms]
  uint32_t from_ms = 0, until_ms = 0;  // during: holds at every sample in [from_ms, until_ms]
  PointRef point;
  std::optional<int64_t> value;  // point value
  std::optional<int> result;     // point result code
  int station = 0;               // station (start_port), mask (station number), command (start_port)
  StationState state = StationState::online;
  bool flag = true;                     // mask, alive, fault_flag, watchdog; board: main
  std::optional<int> param_a, param_b;  // command
  std::string Describe() const;
};

// A point sampled over the run ("[[record]]"), as the host reads it (inputs)
// or as the simulated plate has it (outputs).
struct PlantRecord {
  int line = 0;
  PointRef point;
  uint32_t every_ms = 0;  // 0: every host cycle
};

struct Plant {
  std::string file;                // as named on the command line (or "default plant")
  std::filesystem::path ini_path;  // resolved
  std::string ini_name;            // as written in the plant file
  std::string ini_display;         // what messages call the INI
  int ini_line = 0;
  uint16_t first_station = 1;
  uint16_t last_station = 15;
  double duration_s = 20.0;
  uint32_t host_cycle_ms = 10;
  bool allow_outputs = true;
  PlantCard card;
  PlantBoard board;
  std::vector<PlantPlateSlave> plate_slaves;
  std::vector<PlantStation> stations;
  std::vector<PlantInput> inputs;
  std::vector<PlantFault> faults;
  std::vector<HostAction> actions;
  std::vector<Expectation> expectations;
  std::vector<PlantRecord> records;
};

// Reads and checks the file's own content (syntax, keys, types, ranges);
// the INI is checked against it separately (CheckPlantAgainstIni).
// display_name is what messages call the file.
std::optional<Plant> ReadPlantFile(const std::filesystem::path& path, const std::string& display_name,
                                   PlantError& error);
// The same for a plant file's content already in memory; path places the INI.
std::optional<Plant> ReadPlantText(std::string_view text, const std::filesystem::path& path,
                                   const std::string& display_name, PlantError& error);

}  // namespace pbsim
