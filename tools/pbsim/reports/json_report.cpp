// The JSON report of a run record, for scripts, and the other JSON the tool
// prints: a refusal and --check-ini.
#include "tools/pbsim/reports/report.h"

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/cycle_stats.h"
#include "tools/pbsim/reports/json_writer.h"
#include "tools/pbsim/reports/outages.h"

namespace pbsim {

std::string JsonError(const std::string& file, int line, int column, const std::string& message,
                      const std::vector<Warning>* warnings) {
  Json j;
  j.Open('{').Field("refused", true);
  j.Key("file");
  if (file.empty())
    j.Null();
  else
    j.Value(file);
  j.Key("line").Number(LineOrNone(line));
  if (column > 0) j.Field("column", column);
  j.Field("message", message);
  if (warnings != nullptr) WarningList(j, *warnings);
  j.Field("passed", false);
  j.Close('}');
  return j.Take();
}

std::string JsonIniCheck(const IniLayout& layout, const std::string& file, uint16_t first_station,
                         uint16_t last_station, const std::vector<Warning>& warnings) {
  Json j;
  j.Open('{').Field("file", file).Field("first_station", first_station).Field("last_station", last_station);
  j.Key("config").Open('{').Field("slave_num", layout.slave_num).Field("debug", layout.debug);
  j.Field("check_offline", layout.check_offline).Field("offline_delay_ms", layout.offline_delay_ms).Close('}');
  j.Key("slaves").Open('[');
  for (const IniSlave& s : layout.slaves) {
    j.Open('{').Field("section", s.section).Field("line", s.line);
    j.Field("kind", s.station ? "cc_station" : "plate_slave");
    if (s.station) {
      j.Field("start_port", s.start_port).Field("cc_no", s.cc_no);
    } else {
      j.Field("station", s.station_no).Field("plate", s.plate_no).Field("ai", s.ai).Field("di", s.di);
      j.Field("ao", s.ao).Field("do", s.do_);
    }
    j.Field("read_area", s.InputBytes()).Field("write_area", s.OutputBytes());
    j.Field("input_offset", s.input_offset).Field("output_offset", s.output_offset).Close('}');
  }
  j.Close(']');
  j.Key("refusal");
  if (layout.refusal) {
    j.Open('{').Key("line").Number(LineOrNone(layout.refusal_line));
    j.Field("section", layout.refusal_section).Field("key", layout.refusal_key).Field("message", *layout.refusal);
    j.Close('}');
  } else {
    j.Null();
  }
  WarningList(j, warnings);
  j.Field("loads", !layout.refusal);
  j.Close('}');
  return j.Take();
}

std::string CheckJson(const PlantCheck& check) {
  Json j;
  j.Open('{');
  j.Key("file");
  if (check.ini_read)
    j.Value(check.checked.plant.file);
  else if (check.refusal)
    j.Value(check.refusal->file);
  else
    j.Null();
  j.Key("ini");
  if (check.ini_read)
    j.Value(check.checked.plant.ini_display);
  else
    j.Null();
  WarningList(j, check.warnings);
  j.Key("refusal");
  if (check.refusal) {
    j.Open('{').Field("file", check.refusal->file).Key("line").Number(LineOrNone(check.refusal->line));
    if (check.refusal->column > 0) j.Field("column", check.refusal->column);
    j.Field("message", check.refusal->message).Close('}');
  } else {
    j.Null();
  }
  j.Field("result", check.refusal ? "refused" : check.warnings.empty() ? "clean" : "warnings");
  j.Close('}');
  return j.Take();
}

std::string JsonReport(const RunRecord& run) {
  Json j;
  j.Open('{');
  j.Field("plant", run.plant).Field("ini", run.ini).Field("time", run.real_time ? "real" : "virtual");
  j.Field("duration_ms", run.duration_ms).Field("host_cycle_ms", run.host_cycle_ms).Field("seed", run.seed);
  j.Field("end_ms", run.end_ms).Field("init_result", run.init_result);
  j.Key("speed").Value(run.Speed());  // virtual seconds per wall second; differs from run to run
  j.Key("card_started_ms").Number(run.card_started_ms);
  if (!run.card_started_ms) j.Field("card_not_started", run.card_not_started_why);

  j.Key("timeline").Open('[');
  for (const TimelineEvent& e : run.timeline) {
    j.Open('{').Field("t_ms", e.t_ms).Field("event", e.what).Field("kind", e.kind);
    if (!e.change.empty()) j.Field("change", e.change);
    if (e.station) j.Field("station", *e.station);
    if (e.plate) j.Field("plate", *e.plate);
    if (!e.point.empty()) j.Field("point", e.point);
    if (!e.fault.empty()) j.Field("fault", e.fault);
    if (!e.cause.empty()) j.Field("cause", e.cause);
    if (e.result) j.Field("result", *e.result);
    j.Close('}');
  }
  j.Close(']');

  j.Key("stations").Open('[');
  for (const StationReport& s : run.stations) {
    const CycleStats c = Stats(s.cycle_times_ms);
    j.Open('{').Field("start_port", s.start_port).Field("cc_no", s.cc_no).Field("identity", s.identity);
    j.Field("present", s.present).Field("state", s.state).Field("requests", s.requests);
    j.Key("cycle_ms");
    if (c.any)
      j.Open('{')
          .Field("min", c.min)
          .Field("median", c.median)
          .Field("max", c.max)
          .Field("samples", s.cycle_times_ms.size())
          .Close('}');
    else
      j.Null();
    j.Field("losses", s.losses).Field("recoveries", s.recoveries).Field("commands_received", s.commands_received);
    j.Field("diagnostics_reachable", s.diagnostics).Field("failures", s.failures).Field("note", s.note);
    j.Close('}');
  }
  j.Close(']');
  j.Key("plate_stations").Open('[');
  for (const PlateStationReport& p : run.plate_stations)
    j.Open('{')
        .Field("station", p.station)
        .Field("present", p.present)
        .Field("state", p.state)
        .Field("losses", p.losses)
        .Field("recoveries", p.recoveries)
        .Field("note", p.note)
        .Close('}');
  j.Close(']');
  j.Key("availability_per_mille").Open('{');
  for (const StationReport& st : run.stations)
    j.Field("station " + std::to_string(st.start_port), AvailabilityPerMille(st.spans, run.end_ms));
  for (const PlateStationReport& p : run.plate_stations)
    j.Field("station " + std::to_string(p.station) + " (plate slaves)", AvailabilityPerMille(p.spans, run.end_ms));
  j.Close('}');
  j.Key("outages").Open('[');
  for (const Outage& o : Outages(run)) {
    j.Open('{').Field("station", o.who).Field("down_ms", o.down_ms);
    j.Key("up_ms").Number(o.up_ms);
    j.Key("fault");
    if (o.fault)
      j.Open('{').Field("line", o.fault->line).Field("what", o.fault->what).Field("from_ms", o.fault->from_ms)
          .Field("to_ms", static_cast<int64_t>(o.fault->to_ms == forever_ms ? -1 : static_cast<int64_t>(o.fault->to_ms)))
          .Close('}');
    else
      j.Null();
    j.Close('}');
  }
  j.Close(']');
  j.Key("samples").Open('[');
  for (const SampleSeries& series : run.samples) {
    if (series.scenario) continue;
    j.Open('{').Field("point", series.point.Text()).Field("every_ms", std::max(series.every_ms, run.host_cycle_ms));
    NumberList(j, "t_ms", series.t_ms);
    NumberList(j, "values", series.values);
    if (series.point.IsInput()) NumberList(j, "results", series.results);
    j.Close('}');
  }
  j.Close(']');
  j.Key("notes").Open('[');
  for (const std::string& note : run.notes) j.Value(note);
  j.Close(']');

  j.Key("latencies").Open('[');
  for (const LatencyRecord& l : run.latencies) {
    j.Open('{').Field("point", l.point.Text()).Field("address", l.point.Address()).Field("value", l.value);
    j.Field("set_ms", l.set_ms);
    j.Key("seen_ms").Number(l.seen_ms);
    j.Key("latency_ms").Number(l.seen_ms ? std::optional<int64_t>(*l.seen_ms - l.set_ms) : std::nullopt);
    j.Close('}');
  }
  j.Close(']');

  const HostStatusSnapshot& s = run.status;
  j.Key("host_status").Open('{');
  j.Field("hold", s.hold).Field("io_flags", s.io_flags).Field("alive", (s.io_flags & io_alive_bit) != 0);
  j.Field("outputs_allowed", (s.io_flags & outputs_allowed_bit) != 0).Field("mask_a", s.mask_a).Field("mask_b", s.mask_b);
  j.Field("fault_flags", s.fault_flags).Field("fault_flag", (s.fault_flags & station_fault_bit) != 0);
  j.Field("redundancy_mode", s.redundancy_mode).Field("heartbeat", s.heartbeat);
  j.Close('}');
  j.Key("board").Open('{').Field("main", run.board_main).Field("watchdog_writes", run.watchdog_writes).Close('}');

  j.Key("points").Open('[');
  for (const PointRow& row : run.points) {
    j.Open('{').Field("plate", row.plate).Field("source", row.source).Field("kind", PointKindName(row.kind));
    NumberList(j, "values", row.values);
    if (!row.results.empty()) NumberList(j, "results", row.results);
    if (row.stale_ms) j.Field("stale_ms", *row.stale_ms);
    j.Close('}');
  }
  j.Close(']');

  j.Key("expectations").Open('[');
  for (const ExpectationOutcome& e : run.expectations) {
    j.Open('{').Field("line", e.line).Field("what", e.what).Field("held", e.held).Field("detail", e.detail);
    j.Field("status", !e.reached ? "not_reached" : e.held ? "held" : "failed").Field("kind", e.kind);
    j.Field("timing", e.timing).Field("from_ms", e.from_ms).Field("until_ms", e.until_ms);
    if (e.station) j.Field("station", *e.station);
    if (!e.point.empty()) j.Field("point", e.point);
    if (e.value) j.Field("value", *e.value);
    if (e.result) j.Field("result", *e.result);
    if (!e.state.empty()) j.Field("state", e.state);
    j.Close('}');
  }
  j.Close(']');
  WarningList(j, run.warnings);
  j.Field("passed", run.AllHeld());
  j.Close('}');
  return j.Take();
}

}  // namespace pbsim
