// The host's run: the runner set up, InitIODB, and the host cycle.
#include "tools/pbsim/host/runner.h"

#include <filesystem>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/plant/station_numbers.h"
#include "tools/pbsim/views/live_view.h"

namespace pbsim::host_run {

Runner::Runner(const CheckedPlant& c, const RunOptions& options, const Driver& driver, Hardware& hardware,
               RunRecord& result)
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
  fault_since_ms_.assign(c_.plant.faults.size(), 0);
  plate_inputs_ms_.assign(c_.slaves.size(), std::nullopt);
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
    r_.samples.push_back(SampleSeries{request.point, every, request.scenario, {}, {}, {}, {}});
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

bool Runner::Start(std::string& error) {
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
  Event(0, "InitIODB: " + c_.plant.ini_display + " loaded, " + Counted(c_.slaves.size(), "slave", "slaves"),
        About("init", "loaded"));
  return true;
}

void Runner::Loop() {
  const uint32_t cycle = c_.plant.host_cycle_ms;
  const uint32_t end = r_.duration_ms;
  uint32_t next_live = 0;
  LiveView live;
  std::FILE* screen = options_.live_view_to;
  if (options_.live_view) std::fputs(LiveView::Enter().c_str(), screen);
  for (;;) {
    const uint32_t t = Now();
    Step(t);
    if (options_.live_view && t >= next_live) {
      std::fputs(live.Render(Live(t), TerminalSizeOf(screen)).c_str(), screen);
      std::fflush(screen);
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
    std::fputs(LiveView::Leave().c_str(), screen);
    std::fflush(screen);
  }
  Finish(Now());
}

// fields: what the event is about, beside its text.
void Runner::Event(uint32_t t, std::string what, TimelineEvent fields) {
  fields.t_ms = t;
  fields.what = std::move(what);
  r_.timeline.push_back(std::move(fields));
}

TimelineEvent Runner::About(std::string kind, std::string change, std::optional<int> station) {
  TimelineEvent e;
  e.kind = std::move(kind);
  e.change = std::move(change);
  e.station = station;
  return e;
}

// One host cycle.
void Runner::Step(uint32_t t) {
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

}  // namespace pbsim::host_run
