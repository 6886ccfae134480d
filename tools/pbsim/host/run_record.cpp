// The run's record as the host fills it in: the stations' and points'
// rows set up, the samples taken, and the record closed at the end.
#include "tools/pbsim/host/runner.h"

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/plant/station_numbers.h"

namespace pbsim::host_run {

// A simulated output's value as Hardware::Output gives it, without asking
// for when it changed.
std::optional<int64_t> Runner::OutputValue(const PointTarget& target, PointKind kind, int index) const {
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
void Runner::TakeSamples(uint32_t t) {
  for (std::size_t i = 0; i < r_.samples.size(); ++i) {
    SampleSeries& series = r_.samples[i];
    if (!series.t_ms.empty() && t < next_sample_[i]) continue;
    const uint32_t every = std::max(series.every_ms, c_.plant.host_cycle_ms);
    next_sample_[i] = (t / every + 1) * every;
    const PointRef& p = series.point;
    int64_t value = 0;
    if (p.IsInput()) {
      if (p.kind == PointKind::ai) {
        uint16_t v = 0;
        series.results.push_back(d_.GetAiAD(p.Address(), &v));
        value = v;
      } else {
        int32_t v = 0;
        series.results.push_back(d_.GetDiAD(p.Address(), &v));
        value = v;
      }
      const auto& target = sample_targets_[i];
      series.stale.push_back(series.results.back() == 0 && target && StaleMs(target->slave, t).has_value());
    } else {
      const auto& target = sample_targets_[i];
      value = (target ? OutputValue(*target, p.kind, p.index) : std::nullopt).value_or(0);
    }
    series.t_ms.push_back(t);
    series.values.push_back(value);
  }
}

void Runner::Finish(uint32_t t) {
  r_.end_ms = t;
  r_.stale_after_ms = options_.stale_after_cycles * c_.plant.host_cycle_ms;
  if (!r_.card_started_ms) r_.card_not_started_why = CardNotStartedWhy();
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
    track.watch.Settle(t);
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

void Runner::InitReports() {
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

std::vector<PointRow> Runner::Points() {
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
    if (!row.results.empty() && std::find(row.results.begin(), row.results.end(), 0) != row.results.end())
      row.stale_ms = StaleMs(target.slave, Now());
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

}  // namespace pbsim::host_run
