#include "tools/pbsim/reports/report.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/outages.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

struct CycleStats {
  bool any = false;
  uint16_t min = 0, median = 0, max = 0;
};

CycleStats Stats(std::vector<uint16_t> times) {
  CycleStats stats;
  if (times.empty()) return stats;
  std::sort(times.begin(), times.end());
  stats.any = true;
  stats.min = times.front();
  stats.median = times[(times.size() - 1) / 2];
  stats.max = times.back();
  return stats;
}

std::string IoFlags(uint8_t flags) {
  std::string text;
  text += (flags & io_alive_bit) ? "I/O alive" : "I/O not alive";
  text += (flags & outputs_allowed_bit) ? ", outputs allowed" : ", outputs not allowed";
  return text;
}

std::string Ms(std::optional<uint32_t> ms) { return ms ? FormatMs(*ms) : "-"; }

std::string Span(uint32_t from, std::optional<uint32_t> to) {
  if (!to || *to < from) return "-";
  return std::to_string(*to - from) + " ms";
}

std::string SampleSection(const RunResult& run) {
  std::string out;
  for (const SampleSeries& series : run.samples) {
    if (series.scenario) continue;
    if (out.empty()) out = "\nSamples (inputs as the driver returns them, outputs as the simulated plate has them)\n";
    int64_t lo = 0, hi = 0;
    std::size_t good = 0;
    for (std::size_t k = 0; k < series.values.size(); ++k) {
      if (!series.results.empty() && series.results[k] != 0) continue;
      lo = good == 0 ? series.values[k] : std::min(lo, series.values[k]);
      hi = good == 0 ? series.values[k] : std::max(hi, series.values[k]);
      ++good;
    }
    const std::size_t refused = series.values.size() - good;
    out += Format("  %-9s every %u ms: %zu samples", series.point.Text().c_str(),
                  std::max(series.every_ms, run.host_cycle_ms), series.values.size());
    if (good > 0)
      out += Format(", min %lld, max %lld, last %lld", static_cast<long long>(lo), static_cast<long long>(hi),
                    static_cast<long long>(series.values.back()));
    if (refused > 0) out += Format(", %zu not read (result other than 0)", refused);
    out += "\n";
  }
  return out;
}

std::string OutageSection(const RunResult& run) {
  std::string out = "\nAvailability (share of the run online)\n ";
  for (const StationReport& s : run.stations)
    out += Format("%s station %d %.1f%%", out.back() == ' ' ? "" : ",", s.start_port, AvailabilityPerMille(s.spans, run.end_ms) / 10.0);
  for (const PlateStationReport& p : run.plate_stations)
    out += Format("%s station %d (plate slaves) %.1f%%", out.back() == ' ' ? "" : ",", p.station, AvailabilityPerMille(p.spans, run.end_ms) / 10.0);
  if (run.stations.empty() && run.plate_stations.empty()) out += " no stations";
  out += "\n";
  const std::vector<Outage> outages = Outages(run);
  if (outages.empty()) return out;
  out += "\nOutages (lost: the driver lost the station; for plate slaves, BusOffline or the mask bit cleared)\n";
  out += "  station                   fault                        fault at     lost at  fault to loss"
         "  recovered at  loss to recovery  fault end to recovery\n";
  for (const Outage& o : outages) {
    const std::string fault = o.fault ? o.fault->what + " (line " + std::to_string(o.fault->line) + ")" : "-";
    std::optional<uint32_t> fault_from, fault_to;
    if (o.fault) fault_from = o.fault->from_ms;
    if (o.fault && o.fault->to_ms != forever_ms) fault_to = o.fault->to_ms;
    out += Format("  %-25s %-28s %9s %11s %14s %13s %17s %22s\n", o.who.c_str(), fault.c_str(), Ms(fault_from).c_str(),
                  FormatMs(o.down_ms).c_str(), fault_from ? Span(*fault_from, o.down_ms).c_str() : "-",
                  Ms(o.up_ms).c_str(), Span(o.down_ms, o.up_ms).c_str(),
                  fault_to ? Span(*fault_to, o.up_ms).c_str() : "-");
  }
  return out;
}

}  // namespace

std::string MaskStations(uint16_t mask) {
  std::string text;
  for (int s = 1; s <= 16; ++s)
    if (mask >> (s - 1) & 1) text += (text.empty() ? "" : " ") + std::to_string(s);
  return text.empty() ? "none" : text;
}

std::string FormatPointRow(const PointRow& row) {
  if (row.values.empty()) return "not read: the host cannot address this plate";
  const bool input = !row.results.empty();
  bool uniform = input;
  for (int result : row.results) uniform = uniform && result == row.results.front();
  if (uniform && row.results.front() != 0)
    return "result " + std::to_string(row.results.front()) + " for all " + std::to_string(row.values.size());
  std::string text;
  const bool digital = row.kind == PointKind::di || row.kind == PointKind::do_;
  for (std::size_t n = 0; n < row.values.size(); ++n) {
    const int result = input ? row.results[n] : 0;
    if (digital) {
      if (n > 0 && n % 8 == 0) text += ' ';
      text += result != 0 ? "!" : row.values[n] != 0 ? "1" : "0";
    } else {
      if (n > 0) text += ' ';
      text += result != 0 ? "!" + std::to_string(result) : std::to_string(row.values[n]);
    }
  }
  return text;
}

std::string HeaderLine(const RunResult& run) {
  return Format("pbsim: %s with %s, %s time, %s, host cycle %u ms, seed %llu\n", run.plant.c_str(), run.ini.c_str(),
                run.real_time ? "real" : "virtual", FormatMs(run.duration_ms).c_str(), run.host_cycle_ms,
                static_cast<unsigned long long>(run.seed));
}

std::string TextReport(const RunResult& run, bool with_header) {
  std::string out = with_header ? HeaderLine(run) : "";

  out += "\nTimeline\n";
  for (const TimelineEvent& e : run.timeline) out += Format("  %10s  %s\n", FormatMs(e.t_ms).c_str(), e.what.c_str());
  if (!run.card_started_ms) out += "  (the card did not start)\n";

  out += "\nStations\n";
  if (run.stations.empty() && run.plate_stations.empty())
    out += "  none\n";
  else
    out += "  start  cc  identity  state         requests  cycle ms min / median / max  lost  recovered  commands\n";
  for (const StationReport& s : run.stations) {
    const CycleStats c = Stats(s.cycle_times_ms);
    const std::string cycle = c.any ? Format("%5u / %5u / %5u", c.min, c.median, c.max) : "    -";
    const std::string requests = s.diagnostics ? std::to_string(s.requests) : "-";
    out += Format("  %5d %3d    0x%04X  %-12s %9s  %-27s %5d  %9d  %8u%s\n", s.start_port, s.cc_no, s.identity,
                  s.state.c_str(), requests.c_str(), cycle.c_str(), s.losses, s.recoveries, s.commands_received,
                  s.present ? "" : "  (not on the bus)");
    if (!s.note.empty()) out += Format("         %s\n", s.note.c_str());
  }
  for (const PlateStationReport& p : run.plate_stations) {
    out += Format("  %5d   -         -  %-12s %9s  %-27s %5d  %9d  %8s  (plate slaves)%s\n", p.station, p.state.c_str(),
                  "-", "    -", p.losses, p.recoveries, "-", p.present ? "" : " (not on the bus)");
    if (!p.note.empty()) out += Format("         %s\n", p.note.c_str());
  }
  for (const std::string& note : run.notes) out += "  warning: " + note + "\n";

  out += OutageSection(run);

  out += "\nOutput latency (host SetAoAD/SetDoAD to the simulated plate)\n";
  if (run.latencies.empty())
    out += "  no output changes\n";
  else
    out += "     set at  point       value      seen at  latency\n";
  for (const LatencyRecord& l : run.latencies) {
    if (l.seen_ms)
      out += Format("  %9s  %-9s %7d  %11s  %4u ms\n", FormatMs(l.set_ms).c_str(), l.point.Text().c_str(), l.value,
                    FormatMs(*l.seen_ms).c_str(), *l.seen_ms - l.set_ms);
    else
      out += Format("  %9s  %-9s %7d  %11s\n", FormatMs(l.set_ms).c_str(), l.point.Text().c_str(), l.value, "not seen");
  }

  const HostStatusSnapshot& s = run.status;
  out += "\nHost status at " + FormatMs(run.end_ms) + "\n";
  out +=
      Format("  online masks  A 0x%04X  B 0x%04X  (stations %s)\n", s.mask_a, s.mask_b, MaskStations(s.mask_a).c_str());
  out += Format("  offset 19     0x%02X: %s\n", s.io_flags, IoFlags(s.io_flags).c_str());
  out += Format("  offset 33     0x%02X: fault flag %s\n", s.fault_flags, (s.fault_flags & station_fault_bit) ? "set" : "clear");
  out += Format("  hold %u, heartbeat %u, redundancy mode 0x%02X, board %s, %u watchdog writes\n", s.hold, s.heartbeat,
                s.redundancy_mode, run.board_main ? "main" : "standby", run.watchdog_writes);

  out += "\nPoints at " + FormatMs(run.end_ms) +
         " (inputs as the driver returns them, !n = result n; outputs as the simulated plate has them)\n";
  if (run.points.empty()) out += "  none\n";
  std::string last_plate;
  for (const PointRow& row : run.points) {
    if (row.plate + row.source != last_plate) out += Format("  %-5s  %s\n", row.plate.c_str(), row.source.c_str());
    last_plate = row.plate + row.source;
    out += Format("         %-2s  %s\n", PointKindName(row.kind), FormatPointRow(row).c_str());
  }

  out += SampleSection(run);

  const auto failed = std::count_if(run.expectations.begin(), run.expectations.end(),
                                    [](const ExpectationOutcome& e) { return !e.held && e.reached; });
  const auto unreached = static_cast<std::size_t>(
      std::count_if(run.expectations.begin(), run.expectations.end(), [](const auto& e) { return !e.reached; }));
  out += "\nExpectations: ";
  if (run.expectations.empty())
    out += "none\n";
  else
    out += Format("%zu held, %zu failed%s\n", run.expectations.size() - static_cast<std::size_t>(failed) - unreached,
                  static_cast<std::size_t>(failed),
                  unreached > 0 ? Format(", %zu not reached", unreached).c_str() : "");
  for (const ExpectationOutcome& e : run.expectations)
    out += Format("  %-6s %s:%d  %s  (%s)\n", !e.reached ? "not reached" : e.held ? "held" : "FAILED",
                  run.plant.c_str(), e.line, e.what.c_str(), e.detail.c_str());
  // Measured on the wall clock, so the one line that differs between two runs.
  out += Format("\nRun speed: %.1fx real time (%s of plant time in %.3f s)\n", run.Speed(), FormatMs(run.end_ms).c_str(),
                run.wall_s);
  return out;
}

std::string FailedList(const RunResult& run) {
  std::string out;
  for (const ExpectationOutcome& e : run.expectations)
    if (!e.held && e.reached)
      out +=
          Format("%s:%d: expectation failed: %s (%s)\n", run.plant.c_str(), e.line, e.what.c_str(), e.detail.c_str());
  return out;
}

namespace {

// A small JSON writer: keys in the order written, integers only.
class Json {
 public:
  std::string Take() { return std::move(out_) + "\n"; }

  Json& Open(char bracket) {
    Comma();
    out_ += bracket;
    first_ = true;
    ++depth_;
    return *this;
  }
  Json& Close(char bracket) {
    --depth_;
    if (!first_) Newline();
    out_ += bracket;
    first_ = false;
    return *this;
  }
  Json& Key(const std::string& key) {
    Comma();
    String(key);
    out_ += ": ";
    pending_value_ = true;
    return *this;
  }
  Json& Value(const std::string& text) {
    Comma();
    String(text);
    return *this;
  }
  Json& Value(const char* text) { return Value(std::string(text)); }
  Json& Value(int64_t number) {
    Comma();
    out_ += std::to_string(number);
    return *this;
  }
  Json& Value(uint64_t number) {
    Comma();
    out_ += std::to_string(number);
    return *this;
  }
  Json& Value(double number) {
    Comma();
    out_ += Format("%.1f", number);
    return *this;
  }
  Json& Value(bool flag) {
    Comma();
    out_ += flag ? "true" : "false";
    return *this;
  }
  Json& Null() {
    Comma();
    out_ += "null";
    return *this;
  }
  // A number, or null where there is none.
  Json& Number(std::optional<int64_t> number) { return number ? Value(*number) : Null(); }
  template <typename T>
  Json& Field(const std::string& key, T value) {
    Key(key);
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, const char*> || std::is_same_v<T, std::string> ||
                  std::is_same_v<T, uint64_t>)
      return Value(value);
    else
      return Value(static_cast<int64_t>(value));
  }

 private:
  void Comma() {
    if (pending_value_) {
      pending_value_ = false;
      return;
    }
    if (!first_) out_ += ',';
    if (depth_ > 0) Newline();
    first_ = false;
  }
  void Newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(2 * depth_), ' ');
  }
  void String(const std::string& text) { out_ += JsonQuote(text); }

  std::string out_;
  bool first_ = true;
  bool pending_value_ = false;
  int depth_ = 0;
};

std::optional<int64_t> LineOrNone(int line) { return line > 0 ? std::optional<int64_t>(line) : std::nullopt; }

template <typename T>
void NumberList(Json& j, const char* key, const std::vector<T>& numbers) {
  j.Key(key).Open('[');
  for (T n : numbers) j.Value(static_cast<int64_t>(n));
  j.Close(']');
}

void WarningList(Json& j, const std::vector<Warning>& warnings) {
  j.Key("warnings").Open('[');
  for (const Warning& w : warnings)
    j.Open('{').Field("file", w.file).Field("line", w.line).Field("message", w.message).Close('}');
  j.Close(']');
}

}  // namespace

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

std::string JsonReport(const RunResult& run) {
  Json j;
  j.Open('{');
  j.Field("plant", run.plant).Field("ini", run.ini).Field("time", run.real_time ? "real" : "virtual");
  j.Field("duration_ms", run.duration_ms).Field("host_cycle_ms", run.host_cycle_ms).Field("seed", run.seed);
  j.Field("end_ms", run.end_ms).Field("init_result", run.init_result);
  j.Key("speed").Value(run.Speed());  // virtual seconds per wall second; differs from run to run
  j.Key("card_started_ms").Number(run.card_started_ms);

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
