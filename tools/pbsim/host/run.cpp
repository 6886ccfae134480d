#include "tools/pbsim/host/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/host/causes.h"
#include "tools/pbsim/driver/driver.h"
#include "tools/pbsim/hardware/hardware.h"
#include "tools/pbsim/views/live_view.h"
#include "tools/pbsim/plant/station_numbers.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

double RunResult::Speed() const { return wall_s > 0 ? end_ms / 1000.0 / wall_s : 0; }

bool RunResult::AllHeld() const {
  return std::all_of(expectations.begin(), expectations.end(),
                     [](const ExpectationOutcome& e) { return e.held || !e.reached; });
}

namespace {

constexpr uint16_t diagnostic_header_bytes = 20;
constexpr uint8_t diagnostic_header_type = 0x40;
constexpr uint32_t live_view_period_ms = 250;
const std::string no_hardware = "no hardware on the bus (present = false)";
const std::string no_reply = "no reply";
constexpr uint32_t window_max_ms = 0x7FFFFFFF;  // longest tick window the models take
constexpr uint32_t flag_cause_wait_ms = 100;          // the flag may be seen a little before the loss that set it
constexpr uint32_t scenario_samples_max = 4000;       // per scenario point, for the visual report
constexpr std::size_t trace_records_max = 2'000'000;  // requests (and bus-cycle counts) a trace keeps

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

bool Active(uint32_t t, uint32_t from, uint32_t to) { return t >= from && t < to; }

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
  std::optional<std::size_t> last_request;  // in RunResult::requests
  int start_port = 0, cc_no = 0;  // of its slave
  pb::sim::CcStationModel* model = nullptr;  // nullptr: no hardware on the bus
  std::size_t fault_slot = 0;     // into Runner::applied_
  bool named_by_fault = false;    // some fault of the plant names its start port
};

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

class Runner {
 public:
  Runner(const CheckedPlant& c, const RunOptions& options, const Driver& driver, Hardware& hardware, RunResult& result)
      : c_(c), options_(options), d_(driver), hw_(hardware), r_(result), expect_(c.plant.expectations.size()) {
    for (std::size_t i = 0; i < c_.slaves.size(); ++i) {
      if (!c_.slaves[i].ini.station) continue;
      StationTrack track;
      track.slave = static_cast<int>(i);
      track.diagnostics = AnsweringStation(c_, c_.slaves[i].ini.start_port) == static_cast<int>(i) &&
                          HeaderPlateSlave(c_.slaves[i].ini.start_port) < 0;
      const int sp = c_.slaves[i].ini.start_port;
      track.start_port = sp;
      track.cc_no = c_.slaves[i].ini.cc_no;
      track.model = hardware.Station(static_cast<int>(i));
      track.watch = StationWatch("station " + std::to_string(sp));
      track.named_by_fault = std::any_of(c_.plant.faults.begin(), c_.plant.faults.end(),
                                         [sp](const PlantFault& f) { return f.station == sp; });
      track.fault_slot = stations_.size();
      for (const StationTrack& other : stations_)
        if (c_.slaves[static_cast<std::size_t>(other.slave)].ini.start_port == sp) track.fault_slot = other.fault_slot;
      stations_.push_back(track);
    }
    for (std::size_t i = 0; i < c_.plant.actions.size(); ++i) action_order_.push_back(i);
    std::stable_sort(action_order_.begin(), action_order_.end(), [&](std::size_t a, std::size_t b) {
      return c_.plant.actions[a].at_ms < c_.plant.actions[b].at_ms;
    });
    applied_.resize(stations_.size());
    fault_active_.assign(c_.plant.faults.size(), false);
    for (int s = 1; s <= 16; ++s) {
      if (s < c_.plant.first_station || s > c_.plant.last_station) continue;
      const bool plate = std::any_of(c_.slaves.begin(), c_.slaves.end(),
                                     [s](const SlaveMatch& m) { return !m.ini.station && m.ini.station_no == s; });
      if (plate && AnsweringStation(c_, s) < 0) plate_stations_.push_back(s);
    }
    plate_station_online_.assign(plate_stations_.size(), false);
    InitReports();
    PrepareInputs();
    for (const SampleRequest& request : options_.samples) {
      // The scenario's points only feed the visual report's charts: a few
      // thousand samples each over the run, however long it is.
      const uint32_t every = request.scenario ? std::max(request.every_ms, r_.duration_ms / scenario_samples_max)
                                              : request.every_ms;
      r_.samples.push_back(SampleSeries{request.point, every, request.scenario, {}, {}, {}});
    }
    next_sample_.assign(r_.samples.size(), 0);
    for (const SampleSeries& series : r_.samples) sample_targets_.push_back(c_.Resolve(series.point));
    for (std::size_t i = 0; i < expect_.size(); ++i) pending_expectations_.push_back(i);
    for (const Expectation& e : c_.plant.expectations) {
      expect_targets_.push_back(e.subject == ExpectSubject::point ? c_.Resolve(e.point) : std::nullopt);
      // The last track of the station's slave, as a search from the front finds it.
      std::ptrdiff_t track = -1;
      if (e.subject == ExpectSubject::station) {
        const int slave = c_.SlaveOfStation(e.station);
        for (std::size_t k = 0; k < stations_.size(); ++k)
          if (stations_[k].slave == slave) track = static_cast<std::ptrdiff_t>(k);
      }
      expect_tracks_.push_back(track);
    }
  }

  bool Start(std::string& error) {
    if (!options_.real_time) d_.PlatformUseVirtualTime(0);
    device_ = hw_.Device();
    d_.PlatformUsePortDevice(&device_);
    const std::string directory = std::filesystem::absolute(c_.plant.ini_path).parent_path().string();
    d_.PlatformSetConfigDirectory(directory.empty() ? "." : directory.c_str());
    if (c_.plant.allow_outputs) status_.io_flags = outputs_allowed_bit;
    descriptor_.first_station = c_.plant.first_station;
    descriptor_.last_station = c_.plant.last_station;
    descriptor_.host_status = &status_;
    t0_ = d_.PlatformTickCount();
    ApplyPlant(0);
    r_.init_result = d_.InitIODB(&descriptor_);
    if (r_.init_result != 0) {
      error = "InitIODB refused " + c_.plant.ini_display + " (result " + std::to_string(r_.init_result) + ")";
      if (c_.ini.refusal)
        error = PlantError{c_.plant.ini_display, c_.ini.refusal_line, 0,
                           "InitIODB refused the configuration (result " + std::to_string(r_.init_result) +
                               "): " + *c_.ini.refusal}
                    .Text();
      return false;
    }
    if (c_.ini.refusal) {
      error = c_.plant.ini_display + ": InitIODB accepted a configuration that pbsim expected it to refuse (" +
              *c_.ini.refusal + ")";
      return false;
    }
    Event(0, "InitIODB: " + c_.plant.ini_display + " loaded, " + std::to_string(c_.slaves.size()) + " slaves",
          About("init", "loaded"));
    return true;
  }

  void Loop() {
    const uint32_t cycle = c_.plant.host_cycle_ms;
    const uint32_t end = r_.duration_ms;
    uint32_t next_live = 0;
    LiveView live;
    if (options_.live_view) std::fputs(LiveView::Enter().c_str(), stdout);
    for (;;) {
      const uint32_t t = Now();
      Step(t);
      if (options_.live_view && t >= next_live) {
        std::fputs(live.Render(Live(t), StdoutSize()).c_str(), stdout);
        std::fflush(stdout);
        next_live = t + live_view_period_ms;
      }
      if (options_.progress) options_.progress(t);
      if (t >= end) break;
      if (options_.stop != nullptr && options_.stop->load(std::memory_order_relaxed)) {
        r_.stopped = true;
        Event(t, "run stopped (interrupted)", About("run", "stopped"));
        break;
      }
      const uint32_t now = Now();
      const uint32_t target = std::min(end, (now / cycle + 1) * cycle);
      if (target > now) d_.PlatformAdvance(target - now);
    }
    if (options_.live_view) {
      std::fputs(LiveView::Leave().c_str(), stdout);
      std::fflush(stdout);
    }
    Finish(Now());
  }

 private:
  uint32_t Now() const { return d_.PlatformTickCount() - t0_; }
  uint32_t Tick(uint32_t t_ms) const { return t0_ + t_ms; }

  // fields: what the event is about, beside its text.
  void Event(uint32_t t, std::string what, TimelineEvent fields = {}) {
    fields.t_ms = t;
    fields.what = std::move(what);
    r_.timeline.push_back(std::move(fields));
  }
  static TimelineEvent About(std::string kind, std::string change, std::optional<int> station = std::nullopt) {
    TimelineEvent e;
    e.kind = std::move(kind);
    e.change = std::move(change);
    e.station = station;
    return e;
  }

  // One host cycle.
  void Step(uint32_t t) {
    ApplyPlant(t);
    if (ActiveFault(FaultKind::heartbeat_stall) == nullptr)
      StoreRelaxed(status_.heartbeat, static_cast<uint16_t>(LoadRelaxed(status_.heartbeat) + 1));
    RunActions(t);
    const uint32_t now = Now();
    Sample(now);
    TakeSamples(now);
    CheckLatencies();
    CheckExpectations(now);
  }

  // A simulated output's value as Hardware::Output gives it, without asking
  // for when it changed.
  std::optional<int64_t> OutputValue(const PointTarget& target, PointKind kind, int index) const {
    if (kind != PointKind::ao && kind != PointKind::do_) return std::nullopt;
    if (target.plate < 0) {
      const pb::sim::PlateSlaveModel* slave = hw_.PlateSlave(target.slave);
      if (slave == nullptr) return std::nullopt;
      return kind == PointKind::ao ? int64_t{slave->AnalogOutput(index)} : int64_t{slave->DigitalOutput(index) ? 1 : 0};
    }
    const pb::sim::CcStationModel* station = hw_.Station(target.slave);
    if (station == nullptr) return std::nullopt;
    return kind == PointKind::ao ? int64_t{station->AnalogOutput(target.plate, index)}
                                 : int64_t{station->DigitalOutput(target.plate, index) ? 1 : 0};
  }

  // The points asked for, each at its own interval.
  void TakeSamples(uint32_t t) {
    for (std::size_t i = 0; i < r_.samples.size(); ++i) {
      SampleSeries& series = r_.samples[i];
      if (!series.t_ms.empty() && t < next_sample_[i]) continue;
      const uint32_t every = std::max(series.every_ms, c_.plant.host_cycle_ms);
      next_sample_[i] = (t / every + 1) * every;
      const PointRef& p = series.point;
      int64_t value = 0;
      if (p.kind == PointKind::ai) {
        uint16_t v = 0;
        series.results.push_back(d_.GetAiAD(p.Address(), &v));
        value = v;
      } else if (p.kind == PointKind::di) {
        int32_t v = 0;
        series.results.push_back(d_.GetDiAD(p.Address(), &v));
        value = v;
      } else {
        const auto& target = sample_targets_[i];
        value = (target ? OutputValue(*target, p.kind, p.index) : std::nullopt).value_or(0);
      }
      series.t_ms.push_back(t);
      series.values.push_back(value);
    }
  }

  void Mark(const Expectation& e, uint32_t t, bool held) {
    if (e.subject != ExpectSubject::point) return;
    r_.marks.push_back({e.line, e.point, t, held, e.value});
  }

  // Plant side: faults and inputs as they stand at t.
  void ApplyPlant(uint32_t t) {
    ApplyFaults(t);
    ApplyInputs(t);
    WriteHold();
  }

  // What the faults install changes only where a window begins or ends.
  void ApplyFaults(uint32_t t) {
    if (faults_applied_ && t < next_fault_change_ms_) return;
    faults_applied_ = true;
    next_fault_change_ms_ = UINT32_MAX;
    const auto& faults = c_.plant.faults;
    for (const PlantFault& f : faults) {
      if (f.from_ms > t) next_fault_change_ms_ = std::min(next_fault_change_ms_, f.from_ms);
      if (f.to_ms > t) next_fault_change_ms_ = std::min(next_fault_change_ms_, f.to_ms);
    }
    for (std::size_t i = 0; i < faults.size(); ++i) {
      const bool active = Active(t, faults[i].from_ms, faults[i].to_ms);
      if (active == fault_active_[i]) continue;
      fault_active_[i] = active;
      TimelineEvent about = About("fault", active ? "begins" : "ends");
      about.fault = FaultKindName(faults[i].kind);
      if (IsStationFaultKind(faults[i].kind)) about.station = faults[i].station;
      if (faults[i].kind == FaultKind::plate_status) about.plate = faults[i].plate_no;
      Event(t, std::string("fault: ") + FaultText(faults[i]) + (active ? " begins" : " ends"), about);
    }
    // Windows of the models are installed in ticks, exact to the millisecond,
    // as soon as they are the current or the next one.
    InstallBusDown(t);
    for (StationTrack& track : stations_) InstallStationFaults(track, t);
    int input_refused = 0, output_refused = 0;
    for (std::size_t i = 0; i < faults.size(); ++i) {
      if (faults[i].kind != FaultKind::area_not_granted || !fault_active_[i]) continue;
      if (faults[i].area != Area::output) input_refused = pb::sim::card_always;
      if (faults[i].area != Area::input) output_refused = pb::sim::card_always;
    }
    if (input_refused != input_refused_) hw_.Card().SetInputGrantPolls(input_refused_ = input_refused);
    if (output_refused != output_refused_) hw_.Card().SetOutputGrantPolls(output_refused_ = output_refused);
  }

  std::string FaultText(const PlantFault& f) const {
    switch (f.kind) {
      case FaultKind::bus_down: return "bus down";
      case FaultKind::area_not_granted:
        return std::string(AreaText(f.area)) + " not granted";
      case FaultKind::hold: return "host hold byte";
      case FaultKind::heartbeat_stall: return "host heartbeat stalled";
      case FaultKind::plate_status:
        return "station " + std::to_string(f.station) + " plate_no " + std::to_string(f.plate_no) + " status " +
               Hex(f.status, 2);
      default: return "station " + std::to_string(f.station) + " " + FaultKindName(f.kind);
    }
  }

  // The fault window of one kind that is current or next at t.
  std::optional<std::pair<uint32_t, uint32_t>> Window(uint32_t t, FaultKind kind, int station) const {
    std::optional<std::pair<uint32_t, uint32_t>> best;
    for (const PlantFault& f : c_.plant.faults) {
      if (f.kind != kind || f.to_ms <= t) continue;
      if (kind != FaultKind::bus_down && f.station != station) continue;
      if (!best || f.from_ms < best->first) best = std::pair{f.from_ms, std::min(f.to_ms, f.from_ms + window_max_ms)};
    }
    return best;
  }

  void InstallBusDown(uint32_t t) {
    auto window = Window(t, FaultKind::bus_down, 0);
    if (window == bus_window_) return;
    bus_window_ = window;
    if (window)
      hw_.Card().SetBusDownInterval(Tick(window->first), Tick(window->second));
    else
      hw_.Card().SetBusDownInterval(0, 0);
  }

  void InstallStationFaults(StationTrack& track, uint32_t t) {
    pb::sim::CcStationModel* model = hw_.Station(track.slave);
    if (model == nullptr) return;
    const int sp = c_.slaves[static_cast<std::size_t>(track.slave)].ini.start_port;
    // Stations with the same start port share what was installed.
    AppliedFaults& applied = applied_[track.fault_slot];
    // A station that no fault names keeps what was installed at the start.
    if (applied.valid && !track.named_by_fault) return;
    auto silent = Window(t, FaultKind::silent, sp);
    auto& installed = applied.silent;
    if (silent != installed) {
      installed = silent;
      if (silent)
        model->SetSilent(Tick(silent->first), Tick(silent->second));
      else
        model->ClearSilent();
    }
    // Reply and marker faults: the last active one in the file wins.
    pb::sim::ReplyFault reply = pb::sim::ReplyFault::kNone;
    uint8_t function = pb::sim::any_function;
    pb::sim::InputMarkerFault markers = pb::sim::InputMarkerFault::kNone;
    const PlantStation* described = c_.StationAt(sp);
    std::vector<int>& status = status_scratch_;
    status.clear();
    for (const PlantStationPlate& plate : described->plates) status.push_back(plate.status);
    for (std::size_t i = 0; i < c_.plant.faults.size(); ++i) {
      const PlantFault& f = c_.plant.faults[i];
      if (f.station != sp || !fault_active_[i]) continue;
      switch (f.kind) {
        case FaultKind::bad_crc:
        case FaultKind::wrong_address:
        case FaultKind::wrong_function:
        case FaultKind::wrong_sequence:
          reply = ReplyFaultOf(f.kind);
          function = static_cast<uint8_t>(f.function);
          break;
        case FaultKind::bad_markers: markers = pb::sim::InputMarkerFault::kWrongLowByte; break;
        case FaultKind::plate_status:
          for (std::size_t j = 0; j < described->plates.size(); ++j)
            if (described->plates[j].plate_no == f.plate_no) status[j] = f.status;
          break;
        default: break;
      }
    }
    if (!applied.valid || applied.reply != reply || applied.function != function) {
      model->SetReplyFault(reply, function);
    }
    if (!applied.valid || applied.markers != markers) model->SetInputMarkerFault(markers);
    for (std::size_t j = 0; j < status.size(); ++j)
      if (!applied.valid || applied.status[j] != status[j])
        model->SetPlateStatus(static_cast<int>(j), static_cast<uint8_t>(status[j]));
    applied.valid = true;
    applied.reply = reply;
    applied.function = function;
    applied.markers = markers;
    applied.status = status;
  }

  int64_t WaveValue(std::size_t index, const PlantInput& in, uint32_t t) const {
    const uint32_t since = t - in.start_ms;
    switch (in.wave) {
      case Wave::constant: return in.value;
      case Wave::ramp: {
        const uint32_t phase = since % in.period_ms;
        return in.from + (in.to - in.from) * static_cast<int64_t>(phase) / static_cast<int64_t>(in.period_ms);
      }
      case Wave::square: {
        const uint32_t phase = since % in.period_ms;
        return phase < static_cast<uint32_t>(in.duty * in.period_ms) ? in.high : in.low;
      }
      case Wave::random: {
        const uint64_t step = since / in.every_ms;
        const uint64_t draw = SplitMix(options_.seed ^ SplitMix(static_cast<uint64_t>(index) << 32 ^ step));
        return in.min + static_cast<int64_t>(draw % static_cast<uint64_t>(in.max - in.min + 1));
      }
    }
    return 0;
  }

  // The plant's inputs grouped by point, in the order of the points' texts,
  // each with its simulated plate looked up once.
  void PrepareInputs() {
    const auto& inputs = c_.plant.inputs;
    std::map<std::string, std::size_t> by_text;
    for (const PlantInput& in : inputs) by_text.emplace(in.point.Text(), 0);
    for (auto& [text, slot] : by_text) {
      slot = input_points_.size();
      InputPoint point;
      for (const PlantInput& in : inputs)
        if (in.point.Text() == text) point.point = in.point;
      point.target = c_.Resolve(point.point);
      input_points_.push_back(point);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      input_slot_.push_back(by_text[inputs[i].point.Text()]);
      input_points_[input_slot_.back()].inputs.push_back(i);
    }
  }

  // The first time after t at which the input's value or whether it is
  // active may differ from what it is at t (it may also stay the same).
  static uint32_t NextInputChange(const PlantInput& in, uint32_t t) {
    if (t < in.start_ms) return in.start_ms;
    if (t >= in.end_ms) return UINT32_MAX;
    const uint64_t since = t - in.start_ms;
    uint64_t next = in.end_ms;
    switch (in.wave) {
      case Wave::constant: break;
      case Wave::ramp: next = uint64_t{t} + 1; break;
      case Wave::square: {
        const uint64_t phase = since % in.period_ms;
        const uint64_t high = static_cast<uint32_t>(in.duty * in.period_ms);
        next = uint64_t{t} - phase + (phase < high ? high : in.period_ms);
        break;
      }
      case Wave::random: next = uint64_t{in.start_ms} + (since / in.every_ms + 1) * in.every_ms; break;
    }
    return static_cast<uint32_t>(std::min<uint64_t>({next, in.end_ms, UINT32_MAX}));
  }

  // Where windows overlap, the input listed last wins; a point's plate is
  // told only when its value changes. An input is looked at again only once
  // it may have changed.
  void ApplyInputs(uint32_t t) {
    const auto& inputs = c_.plant.inputs;
    if (input_states_.size() != inputs.size()) input_states_.assign(inputs.size(), InputState{});
    bool changed = false;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      InputState& state = input_states_[i];
      if (state.looked && t < state.next_ms) continue;
      const PlantInput& in = inputs[i];
      const bool active = Active(t, in.start_ms, in.end_ms);
      const int64_t value = active ? WaveValue(i, in, t) : 0;
      if (!state.looked || active != state.active || value != state.value) {
        input_points_[input_slot_[i]].dirty = true;
        changed = true;
      }
      state = InputState{true, active, value, NextInputChange(in, t)};
    }
    if (!changed) return;
    for (InputPoint& point : input_points_) {
      if (!point.dirty) continue;
      point.dirty = false;
      point.now.reset();
      for (const std::size_t i : point.inputs)
        if (input_states_[i].active) point.now = input_states_[i].value;
      if (!point.now || point.now == point.applied) continue;
      point.applied = point.now;
      if (point.target) hw_.SetInput(*point.target, point.point.kind, point.point.index, *point.now);
    }
  }

  void WriteHold() {
    const bool hold = action_hold_ || ActiveFault(FaultKind::hold) != nullptr;
    const uint8_t value = hold ? 1 : 0;
    if (LoadRelaxed(status_.hold) != value) StoreRelaxed(status_.hold, value);
  }

  void RunActions(uint32_t t) {
    while (next_action_ < action_order_.size() && c_.plant.actions[action_order_[next_action_]].at_ms <= t) {
      const HostAction& a = c_.plant.actions[action_order_[next_action_++]];
      Act(a, Now());
    }
  }

  void Act(const HostAction& a, uint32_t t) {
    std::optional<int> result;
    std::string what;
    switch (a.kind) {
      case ActionKind::set: {
        const uint16_t address = a.point.Address();
        if (a.point.kind == PointKind::ao) {
          const uint16_t value = static_cast<uint16_t>(a.value);
          result = d_.SetAoAD(address, &value);
          what = "SetAoAD(" + a.point.Text() + " = " + std::to_string(value) + ")";
        } else {
          const int32_t value = a.value;
          result = d_.SetDoAD(address, &value);
          what = "SetDoAD(" + a.point.Text() + " = " + std::to_string(value) + ")";
        }
        const auto last = host_outputs_.find(address);
        const int32_t before = last == host_outputs_.end() ? 0 : last->second;
        const bool stored = *result == 0 || *result == 0xFF;
        if (stored) host_outputs_[address] = a.value;
        const bool changed = a.point.kind == PointKind::ao
                                 ? static_cast<uint16_t>(before) != static_cast<uint16_t>(a.value)
                                 : (before != 0) != (a.value != 0);
        const auto target = stored && changed && !IsCommandPoint(c_, a.point) ? c_.Resolve(a.point) : std::nullopt;
        if (target) {
          LatencyRecord record;
          record.line = a.line;
          record.point = a.point;
          record.value = a.value;
          record.set_ms = t;
          unseen_latencies_.push_back({r_.latencies.size(), *target});
          r_.latencies.push_back(record);
        }
        break;
      }
      case ActionKind::clear_fault_flag:
        AndRelaxed(status_.fault_flags, static_cast<uint8_t>(~station_fault_bit));
        what = "clear the fault flag (offset 33 bit 7)";
        break;
      case ActionKind::clear_alive:
        AndRelaxed(status_.io_flags, static_cast<uint8_t>(~io_alive_bit));
        what = "clear the alive bit (offset 19 bit 3)";
        break;
      case ActionKind::hold:
      case ActionKind::toggle_hold:
        action_hold_ = a.kind == ActionKind::hold ? a.flag : !action_hold_;
        WriteHold();
        what = std::string("hold byte ") + (action_hold_ ? "1" : "0");
        break;
      case ActionKind::allow_outputs:
        if (a.flag)
          OrRelaxed(status_.io_flags, outputs_allowed_bit);
        else
          AndRelaxed(status_.io_flags, static_cast<uint8_t>(~outputs_allowed_bit));
        what = std::string(a.flag ? "allow" : "forbid") + " outputs (offset 19 bit 4)";
        break;
      case ActionKind::switch_mode: {
        ScanWatchdogWrites(t);
        result = d_.SwitchToXXXX(a.mode);
        // The writes made meanwhile are the switch's (the driver's own watchdog
        // write, should one fall into them, is not told apart).
        redundancy_writes_seen_ = hw_.Board().RedundancyWrites().size();
        what = "SwitchToXXXX(" + Hex(a.mode, 2) + ")";
        break;
      }
    }
    TimelineEvent about = About("host", HostActionName(a.kind));
    if (a.kind == ActionKind::set) about.point = a.point.Text();
    if (result) about.result = *result;
    Event(t, "host: " + what + (result ? " -> " + std::to_string(*result) : ""), about);
    if (a.result) {
      ExpectationOutcome outcome;
      outcome.line = a.line;
      outcome.what = "action " + what + " at " + FormatMs(a.at_ms) + " returns " + std::to_string(*a.result);
      outcome.held = result && *result == *a.result;
      outcome.detail = result ? "returned " + std::to_string(*result) : "the call has no result";
      outcome.kind = "action";
      outcome.timing = "at";
      outcome.from_ms = outcome.until_ms = a.at_ms;
      if (a.kind == ActionKind::set) outcome.point = a.point.Text();
      outcome.result = *a.result;
      action_outcomes_.push_back(outcome);
    }
  }

  HostStatusSnapshot Status() const {
    HostStatusSnapshot s;
    s.hold = LoadRelaxed(status_.hold);
    s.io_flags = LoadRelaxed(status_.io_flags);
    s.mask_a = LoadRelaxed(status_.online_mask_a);
    s.mask_b = LoadRelaxed(status_.online_mask_b);
    s.redundancy_mode = LoadRelaxed(status_.redundancy_mode);
    s.fault_flags = LoadRelaxed(status_.fault_flags);
    s.heartbeat = LoadRelaxed(status_.heartbeat);
    return s;
  }

  // What the host sees: the station list, the diagnostic headers, its status record.
  void Sample(uint32_t t) {
    if (hw_.Card().Running() != card_running_) {
      card_running_ = !card_running_;
      if (card_running_ && !r_.card_started_ms) r_.card_started_ms = t;
      Event(t, card_running_ ? "card started" : "card stopped running",
            About("card", card_running_ ? "started" : "stopped"));
    }
    uint8_t info[1105] = {};
    const uint16_t length = d_.GetPlInfo(info);
    // Why a request cannot reach a station on the bus, or its reply the
    // driver: the same for every station of this cycle.
    Unreachable(unreachable_);
    const std::string& unreachable = unreachable_;
    std::size_t at = 1;
    for (StationTrack& track : stations_) {
      const int sp = track.start_port;
      bool offline = true;
      int identity = 0, plates = 0;
      if (at + 2 <= length) {
        if (info[at] == 0xFF && track.cc_no != 0xFF) {
          at += 2;
        } else if (at + 5 <= length) {
          offline = false;
          identity = info[at + 2] | info[at + 3] << 8;
          plates = info[at + 4];
          at += 5 + 2 * static_cast<std::size_t>(plates);
        }
      }
      // Only the diagnostic header's first bytes are read, and only when the
      // driver gave that many.
      uint8_t header[552];
      std::memset(header, 0, diagnostic_header_bytes);
      const uint16_t header_length = d_.SinglePlateRequest(static_cast<uint16_t>(sp), 0, header);
      const bool has_header =
          track.diagnostics && header_length == diagnostic_header_bytes && header[0] == diagnostic_header_type;
      const HostState state = offline         ? HostState::offline
                              : identity == 0 ? HostState::unconfigured
                                              : HostState::online;
      pb::sim::CcStationModel* model = track.model;
      const std::optional<uint64_t> sent = has_header ? std::optional(Requests(track, header)) : std::nullopt;
      std::vector<pb::sim::HeardRequest>& heard = heard_;
      if (model != nullptr)
        model->TakeHeardRequests(heard);
      else
        heard.clear();
      if (!heard.empty()) {
        if (options_.keep_requests) KeepRequests(track, sp, heard);
        track.watch.Requests(t, heard, sent, t0_, model != nullptr ? unreachable : no_hardware, NoReply(sp));
      } else if (model == nullptr || !unreachable.empty()) {
        track.watch.Requests(t, heard, sent, t0_, model != nullptr ? unreachable : no_hardware, no_reply);
      }
      track.watch.Settle(t, false);
      const bool loss_actions = track.watch.RepeatedLoss();
      if (track.watch.HasEvents() || loss_actions) {
        for (std::string& e : track.watch.TakeEvents()) {
          const bool again = e.find(" answers again") != std::string::npos;
          TimelineEvent about = About("station", again ? "answers_again" : "failing", sp);
          if (!again) about.cause = track.watch.LastCause();
          Event(t, std::move(e), about);
        }
      }
      track.identity = identity;
      track.plate_count = plates;
      if (state != track.state || loss_actions) Transition(track, state, identity, plates, t, loss_actions);
      track.watch.State(t, state, track.lost);
      if (has_header && state == HostState::online) {
        const std::size_t cycles_before = track.watch.Cycles().size();
        track.watch.Cycle(t, static_cast<uint16_t>(header[18] | header[19] << 8));
        const auto& cycles = track.watch.Cycles();
        if (cycles.size() != cycles_before) {
          StationReport& report = Report(track);
          for (std::size_t k = report.cycle_times_ms.size(); k < cycles.size(); ++k)
            report.cycle_times_ms.push_back(cycles[k].cycle_ms);
        }
      }
      // A command the station took came with a request it heard (unless its
      // record of heard requests was full).
      const bool command_heard =
          !heard.empty() && (heard.size() >= pb::sim::CcStationModel::heard_requests_max ||
                             std::any_of(heard.begin(), heard.end(), [](const pb::sim::HeardRequest& h) {
                               return h.function == pb::sim::function_station_command;
                             }));
      if (model != nullptr && command_heard && model->CommandCount() > track.commands_seen) {
        const auto commands = model->Commands();
        for (; track.commands_seen < commands.size(); ++track.commands_seen)
          Event(t,
                "station " + std::to_string(sp) +
                    " received a command: a=" + std::to_string(commands[track.commands_seen].param_a) +
                    " b=" + std::to_string(commands[track.commands_seen].param_b),
                About("station", "command_received", sp));
      }
    }
    const HostStatusSnapshot s = Status();
    Bit(t, s.io_flags & io_alive_bit, alive_, "I/O alive bit set", "I/O alive bit clear", "alive");
    FaultFlag(t, (s.fault_flags & station_fault_bit) != 0);
    for (std::size_t k = 0; k < plate_stations_.size(); ++k) {
      const int station = plate_stations_[k];
      const bool on = (s.mask_a >> (station - 1) & 1) != 0;
      if (on == plate_station_online_[k]) continue;
      plate_station_online_[k] = on;
      PlateStationReport& report = r_.plate_stations[k];
      report.state = on ? "online" : "offline";
      if (on && report.losses > report.recoveries) ++report.recoveries;
      if (!on && !report.spans.empty()) ++report.losses;
      if (report.spans.empty() || report.spans.back().from_ms != t)
        report.spans.push_back({t, report.state});
      else
        report.spans.back().state = report.state;
      std::string why;
      if (on && !report.present) why = " as the driver sees it; no hardware";
      if (!on && BusDownActive()) why = ": BusOffline (the bus is down)";
      TimelineEvent about = About("plate_station", report.state, station);
      if (!on && BusDownActive()) about.cause = "bus down";
      if (on && !report.present) about.cause = "no hardware";
      Event(t, "station " + std::to_string(station) + " (plate slaves) " + report.state + why, about);
    }
    const bool main = hw_.Board().IsMain();
    if (main != board_main_) {
      board_main_ = main;
      Event(t, std::string("board is ") + (main ? "main" : "standby"), About("board", main ? "main" : "standby"));
    }
    ScanWatchdogWrites(t);
    if (options_.keep_requests) {
      const uint64_t cycles = hw_.Card().Cycles();
      if ((r_.bus_cycles.empty() || r_.bus_cycles.back().second != cycles) && r_.bus_cycles.size() < trace_records_max)
        r_.bus_cycles.push_back({t, cycles});
    }
  }

  // Redundancy-port writes that no SwitchToXXXX of the host made: WatchDog344.
  void ScanWatchdogWrites(uint32_t t) {
    if (hw_.Board().RedundancyWriteCount() == redundancy_writes_seen_) return;
    const auto writes = hw_.Board().RedundancyWrites();
    for (; redundancy_writes_seen_ < writes.size(); ++redundancy_writes_seen_) {
      const pb::sim::PortWrite& w = writes[redundancy_writes_seen_];
      if (watchdog_ms_.empty())
        Event(t, "watchdog: the driver writes " + Hex(w.value, 2) + " to the redundancy port (heartbeat stalled)",
              About("watchdog", "writes"));
      watchdog_ms_.push_back(w.tick - t0_);
    }
  }

  void Bit(uint32_t t, bool on, bool& was, const char* set_text, const char* clear_text, const char* kind) {
    if (on == was) return;
    was = on;
    Event(t, on ? set_text : clear_text, About(kind, on ? "set" : "clear"));
  }

  // A change of the station's state, or failures that repeated its loss actions.
  void Transition(StationTrack& track, HostState state, int identity, int plates, uint32_t t, bool loss_actions) {
    const int sp = c_.slaves[static_cast<std::size_t>(track.slave)].ini.start_port;
    const std::string name = "station " + std::to_string(sp);
    if (state == track.state) {
      flag_causes_.push_back(name + "'s failed request " + std::to_string(track.watch.Failures()) + " in a row (" +
                             track.watch.LastCause() + ")");
      return;
    }
    const HostState before = track.state;
    track.state = state;
    StationReport& report = Report(track);
    if (state != HostState::unconfigured) report.note.clear();
    if (state == HostState::online && !report.present) {
      report.note = "online as the driver sees it; no hardware";
      TimelineEvent about = About("station", "online", sp);
      about.cause = "no hardware";
      Event(t, name + " online as the driver sees it; no hardware (present = false)", about);
    }
    if (state == HostState::online) {
      if (track.lost) {
        ++report.recoveries;
        Event(t, name + " recovered (identity " + Hex(identity, 4) + ")", About("station", "recovered", sp));
      } else if (track.ever_online) {
        Event(t, name + " configured again (identity " + Hex(identity, 4) + ")", About("station", "configured", sp));
      } else {
        Event(t,
              name + " configured (identity " + Hex(identity, 4) + ", " + std::to_string(plates) +
                  (plates == 1 ? " plate)" : " plates)"),
              About("station", "configured", sp));
      }
      track.ever_online = true;
      track.lost = false;
    } else if (state == HostState::offline && track.ever_online) {
      if (!track.lost) {
        ++report.losses;
        const std::string why = std::to_string(track.watch.Failures()) + " failed requests in a row (" +
                                track.watch.LastCause() + ")";
        TimelineEvent about = About("station", "lost", sp);
        about.cause = track.watch.LastCause();
        Event(t, name + " lost: " + why, about);
        flag_causes_.push_back(name + "'s loss after " + why);
      }
      track.lost = true;
    } else if (state == HostState::offline && loss_actions) {
      flag_causes_.push_back(name + "'s failed request " + std::to_string(track.watch.Failures()) + " in a row (" +
                             track.watch.LastCause() + ")");
    } else if (state == HostState::unconfigured && before == HostState::online) {
      report.note = InvalidBlockWhy(sp);
      TimelineEvent about = About("station", "unconfigured", sp);
      about.cause = report.note;
      Event(t, name + " unconfigured: " + report.note, about);
      flag_causes_.push_back(name + "'s input block (" + report.note + ")");
    } else if (state == HostState::unconfigured) {
      pb::sim::CcStationModel* model = hw_.Station(track.slave);
      // The first, short read of a station's configuration leaves it here for a moment.
      const std::string why = model != nullptr ? ConfigurationRefusal(model->Identity(), model->Plates()) : "";
      report.note = why;
      TimelineEvent about = About("station", "stays_unconfigured", sp);
      about.cause = why;
      if (!why.empty()) Event(t, name + " stays unconfigured: " + report.note, about);
    }
  }

  // A plate slave at plate 0 of the station's own number: the host's
  // SinglePlateRequest reports it before the station's diagnostic header.
  int HeaderPlateSlave(int start_port) const {
    for (std::size_t i = 0; i < c_.slaves.size(); ++i) {
      const IniSlave& s = c_.slaves[i].ini;
      if (!s.station && s.station_no == start_port && s.plate_no == 0) return static_cast<int>(i);
    }
    return -1;
  }

  // Why an input block that was read made the driver unconfigure the station.
  std::string InvalidBlockWhy(int sp) const {
    if (const PlantFault* f = ActiveFault(FaultKind::bad_markers, sp))
      return "its input block markers are wrong (bad_markers fault, line " + std::to_string(f->line) + ")";
    return "its input block was not valid";
  }

  // The first fault of the kind in the file that is active now, on the
  // station where one is named.
  const PlantFault* ActiveFault(FaultKind kind, std::optional<int> station = std::nullopt) const {
    for (std::size_t i = 0; i < c_.plant.faults.size(); ++i) {
      const PlantFault& f = c_.plant.faults[i];
      if (f.kind == kind && fault_active_[i] && (!station || f.station == *station)) return &f;
    }
    return nullptr;
  }

  bool BusDownActive() const { return ActiveFault(FaultKind::bus_down) != nullptr; }

  // Why no request of a station on the bus can reach it, or its reply the
  // driver; empty when they can.
  void Unreachable(std::string& why) const {
    for (std::size_t i = 0; i < c_.plant.faults.size(); ++i) {
      const PlantFault& f = c_.plant.faults[i];
      if (!fault_active_[i]) continue;
      if (f.kind == FaultKind::bus_down) {
        why = "the bus is down (fault, line " + std::to_string(f.line) + ")";
        return;
      }
      if (f.kind == FaultKind::area_not_granted) {
        why = "the card does not grant its " + std::string(AreaText(f.area)) + " (fault, line " +
              std::to_string(f.line) + ")";
        return;
      }
    }
    const HostStatusSnapshot s = Status();
    if ((s.fault_flags & station_fault_bit) != 0)
      why = "the output gate is closed: the fault flag (offset 33 bit 7) is set";
    else if ((s.fault_flags & 0x20) != 0)
      why = "the output gate is closed: offset 33 bit 5 is set";
    else if ((s.io_flags & outputs_allowed_bit) == 0)
      why = "the output gate is closed: outputs are not allowed (offset 19 bit 4 clear)";
    else
      why.clear();
  }

  const std::string& NoReply(int sp) {
    const PlantFault* f = ActiveFault(FaultKind::silent, sp);
    if (f == nullptr) return no_reply;
    no_reply_ = "no reply: the station is silent (fault, line " + std::to_string(f->line) + ")";
    return no_reply_;
  }

  // The fault flag, with the station whose loss or invalid block set it.
  void FaultFlag(uint32_t t, bool on) {
    if (flag_event_ && !flag_causes_.empty()) {
      r_.timeline[*flag_event_].what += " by " + Join(flag_causes_);
      r_.timeline[*flag_event_].cause = Join(flag_causes_);
      flag_event_.reset();
    } else if (flag_event_ && t - flag_set_ms_ > flag_cause_wait_ms) {
      r_.timeline[*flag_event_].what += " (no station's loss or invalid block was seen)";
      flag_event_.reset();
    }
    if (on != fault_flag_) {
      fault_flag_ = on;
      if (!on) {
        Event(t, "fault flag clear", About("fault_flag", "clear"));
      } else {
        Event(t,
              "fault flag set (offset 33 bit 7): the output gate is closed, so every station's requests time out "
              "until the host clears it;",
              About("fault_flag", "set"));
        if (!flag_causes_.empty()) {
          r_.timeline.back().what += " set by " + Join(flag_causes_);
          r_.timeline.back().cause = Join(flag_causes_);
        } else {
          flag_event_ = r_.timeline.size() - 1;
          flag_set_ms_ = t;
        }
      }
    }
    flag_causes_.clear();
  }

  static std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
    return text;
  }

  void KeepRequests(StationTrack& track, int sp, const std::vector<pb::sim::HeardRequest>& heard) {
    for (const pb::sim::HeardRequest& h : heard) {
      RequestRecord record;
      record.station = sp;
      record.t_ms = h.tick - t0_;
      record.function = h.function;
      record.first_register = h.first_register;
      record.registers = h.registers;
      record.answered = h.answered && h.spoiled == pb::sim::ReplyFault::kNone;
      if (track.last_request) {
        RequestRecord& before = r_.requests[*track.last_request];
        before.wait_ms = std::min<uint32_t>(limits::reply_wait_ms, record.t_ms - before.t_ms);
      }
      if (r_.requests.size() >= trace_records_max) {
        r_.requests_cut = true;
        track.last_request.reset();
        continue;
      }
      track.last_request = r_.requests.size();
      r_.requests.push_back(record);
    }
  }

  // The block requests the driver counted since the last host cycle.
  uint64_t Requests(StationTrack& track, const uint8_t* header) {
    const uint16_t requests = static_cast<uint16_t>(header[10] | header[11] << 8);
    StationReport& report = Report(track);
    uint64_t delta = requests;
    if (track.last_requests) delta = static_cast<uint16_t>(requests - *track.last_requests);
    report.requests += delta;
    track.last_requests = requests;
    return delta;
  }

  StationReport& Report(const StationTrack& track) {
    const std::size_t index = static_cast<std::size_t>(&track - stations_.data());
    return r_.stations[index];
  }

  // Only the output changes not yet seen on their plates are looked at.
  void CheckLatencies() {
    std::size_t kept = 0;
    for (const UnseenLatency& unseen : unseen_latencies_) {
      LatencyRecord& record = r_.latencies[unseen.index];
      unseen_latencies_[kept++] = unseen;
      auto output = hw_.Output(unseen.target, record.point.kind, record.point.index);
      if (!output || !output->changed_tick) continue;
      const bool same = record.point.kind == PointKind::ao ? output->value == static_cast<uint16_t>(record.value)
                                                           : (output->value != 0) == (record.value != 0);
      const uint32_t changed = *output->changed_tick - t0_;
      if (same && changed >= record.set_ms) {
        record.seen_ms = changed;
        --kept;
      }
    }
    unseen_latencies_.resize(kept);
  }

  // Events (watchdog writes, commands) count from the start of the window.
  static uint32_t WindowStart(const Expectation& e) {
    return e.timing == ExpectTiming::by ? e.after_ms : e.timing == ExpectTiming::during ? e.from_ms : 0;
  }

  // Whether the expectation holds now, and what was seen.
  bool Holds(const Expectation& e, uint32_t t, Seen& seen) {
    switch (e.subject) {
      case ExpectSubject::point: {
        int64_t value = 0;
        std::optional<int> result;
        if (e.point.kind == PointKind::ai) {
          uint16_t v = 0;
          result = d_.GetAiAD(e.point.Address(), &v);
          value = v;
        } else if (e.point.kind == PointKind::di) {
          int32_t v = 0;
          result = d_.GetDiAD(e.point.Address(), &v);
          value = v;
        } else {
          const auto& target = expect_targets_[static_cast<std::size_t>(&e - c_.plant.expectations.data())];
          const auto output = target ? OutputValue(*target, e.point.kind, e.point.index) : std::nullopt;
          if (!output) {
            seen.text = "no simulated plate has this output";
            return false;
          }
          value = *output;
          seen = Seen{Seen::Kind::output, "", value};
          return !e.value || value == *e.value;
        }
        seen = Seen{Seen::Kind::input, "", value, *result};
        if (e.result && *result != *e.result) return false;
        return !e.value || (*result == 0 && value == *e.value);
      }
      case ExpectSubject::station: {
        const std::ptrdiff_t index = expect_tracks_[static_cast<std::size_t>(&e - c_.plant.expectations.data())];
        const StationTrack* track = index >= 0 ? &stations_[static_cast<std::size_t>(index)] : nullptr;
        if (track == nullptr) {
          seen.text = "no such station";
          return false;
        }
        seen.text = track->lost ? "lost" : HostStateName(track->state);
        if (e.state == StationState::lost) return track->lost;
        return std::strcmp(HostStateName(track->state), StationStateName(e.state)) == 0;
      }
      case ExpectSubject::mask: {
        const HostStatusSnapshot s = Status();
        const bool a = (s.mask_a >> (e.station - 1) & 1) != 0, b = (s.mask_b >> (e.station - 1) & 1) != 0;
        seen = Seen{Seen::Kind::mask, "", a, b};
        return a == e.flag && b == e.flag;
      }
      case ExpectSubject::alive: {
        const bool on = (Status().io_flags & io_alive_bit) != 0;
        seen.text = on ? "set" : "clear";
        return on == e.flag;
      }
      case ExpectSubject::fault_flag: {
        const bool on = (Status().fault_flags & station_fault_bit) != 0;
        seen.text = on ? "set" : "clear";
        return on == e.flag;
      }
      case ExpectSubject::board: {
        const bool main = d_.CheckMain() == 1;
        seen.text = main ? "main" : "standby";
        return main == e.flag;
      }
      case ExpectSubject::watchdog: {
        const uint32_t from = WindowStart(e);
        // The writes are kept in time order.
        const auto count = std::upper_bound(watchdog_ms_.begin(), watchdog_ms_.end(), t) -
                           std::lower_bound(watchdog_ms_.begin(), watchdog_ms_.end(), from);
        seen = Seen{Seen::Kind::watchdog, "", count, from};
        return (count > 0) == e.flag;
      }
      case ExpectSubject::command: {
        pb::sim::CcStationModel* model = hw_.Station(c_.SlaveOfStation(e.station));
        if (model == nullptr) {
          seen.text = "the station is not on the bus";
          return false;
        }
        const uint32_t from = WindowStart(e);
        std::size_t matching = 0, in_window = 0;
        for (const auto& command : model->Commands()) {
          const uint32_t at = command.tick - t0_;
          if (at < from || at > t) continue;
          ++in_window;
          if (e.param_a && command.param_a != *e.param_a) continue;
          if (e.param_b && command.param_b != *e.param_b) continue;
          ++matching;
        }
        seen = Seen{Seen::Kind::command, "", static_cast<int64_t>(in_window), from, static_cast<int64_t>(matching)};
        return (matching > 0) == e.flag;
      }
    }
    return false;
  }

  void CheckExpectations(uint32_t t) {
    std::size_t kept = 0;
    for (const std::size_t i : pending_expectations_) {
      ExpectState& s = expect_[i];
      struct MarkWhenDone {
        Runner& runner;
        const ExpectState& state;
        const Expectation& e;
        uint32_t t;
        ~MarkWhenDone() {
          if (state.done) runner.Mark(e, t, state.held);
        }
      } mark_when_done{*this, s, c_.plant.expectations[i], t};
      const Expectation& e = c_.plant.expectations[i];
      Seen seen;
      switch (e.timing) {
        case ExpectTiming::at:
          if (t < e.at_ms) break;
          s.done = true;
          s.held = Holds(e, t, seen);
          s.detail = "at " + FormatMs(t) + ": " + seen.Text();
          break;
        case ExpectTiming::by:
          if (t < e.after_ms) break;
          if (t > e.by_ms) {
            s.done = true;
            s.detail = "not by " + FormatMs(e.by_ms) + "; last seen " + (s.last_seen ? s.last_seen->Text() : "");
            break;
          }
          if (Holds(e, t, seen)) {
            s.done = s.held = true;
            s.detail = "at " + FormatMs(t) + ": " + seen.Text();
          } else {
            s.last_seen = std::move(seen);
          }
          break;
        case ExpectTiming::during:
          if (t < e.from_ms) break;
          if (t <= e.until_ms && !Holds(e, t, seen)) {
            s.done = true;
            s.detail = "broken at " + FormatMs(t) + ": " + seen.Text();
          } else if (t >= e.until_ms) {
            s.done = s.held = true;
            s.detail = "held until " + FormatMs(e.until_ms);
          }
          break;
      }
      if (!s.done) pending_expectations_[kept++] = i;
    }
    pending_expectations_.resize(kept);
  }

  void Finish(uint32_t t) {
    r_.end_ms = t;
    const bool cut_short = r_.stopped || r_.duration_ms < DurationMs(c_.plant.duration_s);
    for (std::size_t i = 0; i < expect_.size(); ++i) {
      ExpectState& s = expect_[i];
      const Expectation& e = c_.plant.expectations[i];
      if (!s.done && cut_short) {
        // The run was made shorter than the plant's: neither held nor failed.
        s.detail = "not reached: the run ended at " + FormatMs(t);
        if (s.last_seen) s.detail += "; last seen " + s.last_seen->Text();
        r_.expectations.push_back(Outcome(e, false, s.detail, false));
        continue;
      }
      if (!s.done) {
        if (e.timing == ExpectTiming::during && t >= e.from_ms) {
          s.detail = "the run ended at " + FormatMs(t) + ", before " + FormatMs(e.until_ms);
        } else {
          s.detail = "the run ended at " + FormatMs(t);
          if (s.last_seen) s.detail += "; last seen " + s.last_seen->Text();
        }
        s.held = false;
        Mark(e, t, false);
      }
      r_.expectations.push_back(Outcome(e, s.held, s.detail, true));
    }
    for (const ExpectationOutcome& outcome : action_outcomes_) r_.expectations.push_back(outcome);
    std::stable_sort(r_.expectations.begin(), r_.expectations.end(),
                     [](const ExpectationOutcome& a, const ExpectationOutcome& b) { return a.line < b.line; });
    for (StationTrack& track : stations_) {
      if (track.last_request) {
        RequestRecord& last = r_.requests[*track.last_request];
        last.wait_ms = std::min<uint32_t>(limits::reply_wait_ms, t - last.t_ms);
      }
      track.watch.Settle(t, false);
      StationReport& report = Report(track);
      report.state = HostStateName(track.state);
      report.failures = track.watch.Failures();
      report.spans = track.watch.Spans();
      if (!track.diagnostics) {
        const int owner = AnsweringStation(c_, report.start_port);
        const int plate_slave = HeaderPlateSlave(report.start_port);
        std::string reach = "its diagnostics are out of the host's reach: ";
        if (plate_slave >= 0)
          reach += "plate slave SLAVE" + std::to_string(c_.slaves[static_cast<std::size_t>(plate_slave)].ini.section) +
                   " answers station number " + std::to_string(report.start_port) + " plate 0 first";
        else
          reach += "station number " + std::to_string(report.start_port) + " is answered by station " +
                   std::to_string(c_.slaves[static_cast<std::size_t>(owner)].ini.start_port);
        report.note = report.note.empty() ? reach : report.note + "; " + reach;
      }
      report.cycles = track.watch.Cycles();
    }
    for (PlateStationReport& p : r_.plate_stations)
      if (p.state == "online" && !p.present) p.note = "online as the driver sees it; no hardware";
    for (std::size_t i = 0; i < stations_.size(); ++i) {
      if (auto* model = hw_.Station(stations_[i].slave))
        r_.stations[i].commands_received = static_cast<uint32_t>(model->Commands().size());
    }
    r_.status = Status();
    r_.board_main = hw_.Board().IsMain();
    r_.watchdog_writes = static_cast<uint32_t>(watchdog_ms_.size());
    r_.points = Points();
  }

  void InitReports() {
    for (StationTrack& track : stations_) {
      const SlaveMatch& m = c_.slaves[static_cast<std::size_t>(track.slave)];
      StationReport report;
      report.start_port = m.ini.start_port;
      report.cc_no = m.ini.cc_no;
      const PlantStation& described = c_.plant.stations[static_cast<std::size_t>(m.station)];
      report.identity = described.identity;
      report.present = described.present;
      report.state = "offline";
      report.diagnostics = track.diagnostics;
      r_.stations.push_back(report);
    }
    for (int station : plate_stations_) {
      PlateStationReport report;
      report.station = station;
      report.present = false;
      for (const SlaveMatch& m : c_.slaves)
        if (!m.ini.station && m.ini.station_no == station && m.plate_slave >= 0 &&
            c_.plant.plate_slaves[static_cast<std::size_t>(m.plate_slave)].present)
          report.present = true;
      report.state = "offline";
      r_.plate_stations.push_back(report);
    }
    r_.notes = OverlapNotes(c_);
    for (const PlantFault& f : c_.plant.faults) {
      FaultWindow w;
      w.line = f.line;
      w.what = FaultText(f);
      w.from_ms = f.from_ms;
      w.to_ms = f.to_ms;
      w.global = !IsStationFaultKind(f.kind);
      w.station = w.global ? 0 : f.station;
      r_.faults.push_back(w);
    }
  }

  std::vector<PointRow> Points() {
    std::vector<PointRow> rows;
    auto add = [&](const std::string& plate, const std::string& source, int station, int index, PointKind kind,
                   int count, const PointTarget& target) {
      if (count == 0) return;
      PointRow row;
      row.plate = plate;
      row.source = source;
      row.kind = kind;
      row.values.reserve(static_cast<std::size_t>(count));
      if (kind == PointKind::ai || kind == PointKind::di) row.results.reserve(static_cast<std::size_t>(count));
      const bool addressable = station >= 0 && station <= 15 && index >= 0 && index <= 15;
      if (kind == PointKind::ai || kind == PointKind::di) {
        // Inputs of a plate out of the host's reach are listed without values.
        for (int n = 0; addressable && n < count; ++n) {
          const uint16_t address = PointRef{station, index, kind, n}.Address();
          if (kind == PointKind::ai) {
            uint16_t v = 0;
            row.results.push_back(d_.GetAiAD(address, &v));
            row.values.push_back(v);
          } else {
            int32_t v = 0;
            row.results.push_back(d_.GetDiAD(address, &v));
            row.values.push_back(v);
          }
        }
      } else {
        for (int n = 0; n < count; ++n) {
          const auto output = OutputValue(target, kind, n);
          if (!output) return;
          row.values.push_back(*output);
        }
      }
      if (row.values.empty() && !(kind == PointKind::ai || kind == PointKind::di)) return;
      rows.push_back(std::move(row));
    };
    std::size_t plates = 0;
    for (const SlaveMatch& m : c_.slaves)
      plates += m.ini.station && m.station >= 0 ? c_.plant.stations[static_cast<std::size_t>(m.station)].plates.size() : 1;
    rows.reserve(4 * plates);  // a row per point kind at most
    for (std::size_t i = 0; i < c_.slaves.size(); ++i) {
      const SlaveMatch& m = c_.slaves[i];
      const IniSlave& s = m.ini;
      if (!s.station) {
        const std::string plate = std::to_string(s.station_no) + "." + std::to_string(s.plate_no);
        const std::string source = "SLAVE" + std::to_string(s.section) + " plate slave";
        const PointTarget target{static_cast<int>(i), -1, 0};
        add(plate, source, s.station_no, s.plate_no, PointKind::ai, s.ai, target);
        add(plate, source, s.station_no, s.plate_no, PointKind::di, s.di, target);
        add(plate, source, s.station_no, s.plate_no, PointKind::ao, s.ao, target);
        add(plate, source, s.station_no, s.plate_no, PointKind::do_, s.do_, target);
        continue;
      }
      const PlantStation& described = c_.plant.stations[static_cast<std::size_t>(m.station)];
      for (std::size_t j = 0; j < described.plates.size(); ++j) {
        const PlantStationPlate& p = described.plates[j];
        // Plates numbered 32 and up answer to no address.
        const int number = s.start_port + p.plate_no / 16;
        const int owner = AnsweringStation(c_, number);
        // Another station that covers the number answers to it instead.
        const bool answered_here = owner == static_cast<int>(i);
        const bool reachable = p.plate_no < 32 && number <= 15 && answered_here;
        const int station = reachable ? number : -1;
        const int index = p.plate_no % 16;
        const std::string plate = reachable ? std::to_string(station) + "." + std::to_string(index) : "-";
        std::string source = "station " + std::to_string(s.start_port) + " plate_no " + std::to_string(p.plate_no) +
                             " type " + Hex(p.type, 2);
        if (p.plate_no < 32 && !answered_here && owner >= 0)
          source += "; out of the host's reach: station number " + std::to_string(number) + " is answered by station " +
                    std::to_string(c_.slaves[static_cast<std::size_t>(owner)].ini.start_port);
        if (p.plate_no == 0) source += "; ai0-2 are the station's diagnostics, ao0-1 and do0 its command points";
        const PointTarget target{static_cast<int>(i), static_cast<int>(j), 0};
        add(plate, source, station, index, PointKind::ai, p.ai, target);
        add(plate, source, station, index, PointKind::di, p.di, target);
        add(plate, source, station, index, PointKind::ao, p.ao, target);
        add(plate, source, station, index, PointKind::do_, p.do_, target);
      }
    }
    return rows;
  }

  LiveState Live(uint32_t t) {
    LiveState live;
    live.plant = r_.plant;
    live.t_ms = t;
    live.duration_ms = r_.duration_ms;
    live.card_running = card_running_;
    live.board_main = board_main_;
    for (std::size_t i = 0; i < stations_.size(); ++i) {
      LiveStation station;
      station.report = r_.stations[i];
      station.report.state = stations_[i].lost ? "lost" : HostStateName(stations_[i].state);
      station.identity = stations_[i].identity;
      station.failures = stations_[i].watch.Failures();
      station.cause = stations_[i].watch.LastCause();
      live.stations.push_back(std::move(station));
    }
    live.plate_stations = r_.plate_stations;
    for (std::size_t i = 0; i < c_.plant.faults.size(); ++i)
      if (fault_active_[i])
        live.active_faults.push_back(FaultText(c_.plant.faults[i]) + " (line " + std::to_string(c_.plant.faults[i].line) +
                                     ") since " + FormatMs(c_.plant.faults[i].from_ms));
    const std::size_t events = std::min<std::size_t>(r_.timeline.size(), 3);
    live.last_events.assign(r_.timeline.end() - static_cast<std::ptrdiff_t>(events), r_.timeline.end());
    for (int s = c_.plant.first_station; s <= c_.plant.last_station && s <= 16; ++s) {
      LivePlates plates;
      plates.station = s;
      plates.result = d_.IOStationCheck(static_cast<uint16_t>(s), plates.check.data());
      if (plates.result != 0) live.plates.push_back(plates);
    }
    live.status = Status();
    live.points = Points();
    return live;
  }

  struct AppliedFaults {
    std::optional<std::pair<uint32_t, uint32_t>> silent;  // the window installed
    bool valid = false;
    pb::sim::ReplyFault reply = pb::sim::ReplyFault::kNone;
    uint8_t function = 0;
    pb::sim::InputMarkerFault markers = pb::sim::InputMarkerFault::kNone;
    std::vector<int> status;
  };

  const CheckedPlant& c_;
  const RunOptions& options_;
  const Driver& d_;
  Hardware& hw_;
  RunResult& r_;
  PlatformPortDevice device_{};
  HostStatusBlock status_{};
  IodbDescriptor descriptor_{};
  uint32_t t0_ = 0;
  std::vector<StationTrack> stations_;
  std::vector<int> plate_stations_;
  std::vector<bool> plate_station_online_;  // per plate_stations_ entry
  std::vector<std::size_t> action_order_;
  std::size_t next_action_ = 0;
  std::vector<bool> fault_active_;
  bool faults_applied_ = false;
  uint32_t next_fault_change_ms_ = 0;  // the next time a fault window begins or ends
  std::optional<std::pair<uint32_t, uint32_t>> bus_window_;
  std::vector<AppliedFaults> applied_;  // per start port that a station has, StationTrack::fault_slot
  std::vector<int> status_scratch_;
  int input_refused_ = 0, output_refused_ = 0;
  struct InputPoint {
    PointRef point;
    std::optional<PointTarget> target;
    std::vector<std::size_t> inputs;  // the plant's inputs for the point, in file order
    bool dirty = false;               // one of them changed
    std::optional<int64_t> now;       // the value, while one of them is active
    std::optional<int64_t> applied;   // last told to the plate
  };
  std::vector<InputPoint> input_points_;
  std::vector<std::size_t> input_slot_;  // per plant input, into input_points_
  struct InputState {
    bool looked = false;  // at next_ms' time or before
    bool active = false;
    int64_t value = 0;
    uint32_t next_ms = 0;  // when it may change
  };
  std::vector<InputState> input_states_;  // per plant input
  std::map<uint16_t, int32_t> host_outputs_;
  bool action_hold_ = false;
  bool card_running_ = false;
  bool alive_ = false, fault_flag_ = false;
  std::string unreachable_, no_reply_;  // this host cycle's, for the station watches
  std::vector<pb::sim::HeardRequest> heard_;  // one station's, this host cycle; its storage is reused
  std::vector<std::string> flag_causes_;  // this host cycle's stations that set the fault flag
  std::optional<std::size_t> flag_event_;  // a fault-flag event still without its cause
  uint32_t flag_set_ms_ = 0;
  bool board_main_ = true;
  std::size_t redundancy_writes_seen_ = 0;
  std::vector<uint32_t> watchdog_ms_;
  std::vector<ExpectState> expect_;
  std::vector<std::size_t> pending_expectations_;  // indices into expect_ of those not yet judged, in order
  std::vector<uint32_t> next_sample_;
  // The simulated plates behind the points sampled and expected, looked up once.
  std::vector<std::optional<PointTarget>> sample_targets_, expect_targets_;
  std::vector<std::ptrdiff_t> expect_tracks_;  // station expectations: into stations_, -1 for none
  struct UnseenLatency {
    std::size_t index = 0;  // into r_.latencies
    PointTarget target;
  };
  std::vector<UnseenLatency> unseen_latencies_;
  std::vector<ExpectationOutcome> action_outcomes_;
};

}  // namespace

bool RunPlant(const CheckedPlant& c, const RunOptions& options, RunResult& r, std::string& error) {
  // The driver's threads never end, so the library and the hardware they
  // reach stay in place until the process exits.
  auto* driver = new Driver;
  if (!driver->Load(options.library, error)) return false;
  auto* hardware = new Hardware(c, driver->PlatformTickCount, !options.trace_file.empty(), !options.real_time,
                                driver->PlatformWatchTicks);
  r.plant = c.plant.file;
  r.ini = c.plant.ini_display;
  r.real_time = options.real_time;
  const double seconds = options.duration_s.value_or(c.plant.duration_s);
  r.duration_ms = DurationMs(seconds);
  r.host_cycle_ms = c.plant.host_cycle_ms;
  r.seed = options.seed;
  if (options.started) options.started(r);
  auto* runner = new Runner(c, options, *driver, *hardware, r);
  const auto wall_start = std::chrono::steady_clock::now();
  if (!runner->Start(error)) return false;
  runner->Loop();
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  return options.trace_file.empty() ||
         WritePortTrace(hardware->Card(), "pbsim port trace of the master card", options.trace_file, error);
}

}  // namespace pbsim
