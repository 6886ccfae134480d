// The text report of a run record, for a person.
#include "tools/pbsim/reports/report.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/cycle_stats.h"
#include "tools/pbsim/reports/outages.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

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

std::string SampleSection(const RunRecord& run) {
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
    out += Format("  %-9s every %u ms: %s", series.point.Text().c_str(), std::max(series.every_ms, run.host_cycle_ms),
                  Counted(series.values.size(), "sample", "samples").c_str());
    if (good > 0)
      out += Format(", min %lld, max %lld, last %lld", static_cast<long long>(lo), static_cast<long long>(hi),
                    static_cast<long long>(series.values.back()));
    if (refused > 0) out += Format(", %zu not read (result other than 0)", refused);
    out += "\n";
  }
  return out;
}

std::string OutageSection(const RunRecord& run) {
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

std::string HeaderLine(const RunRecord& run) {
  return Format("pbsim: %s with %s, %s time, %s, host cycle %u ms, seed %llu\n", run.plant.c_str(), run.ini.c_str(),
                run.real_time ? "real" : "virtual", FormatMs(run.duration_ms).c_str(), run.host_cycle_ms,
                static_cast<unsigned long long>(run.seed));
}

std::string TextReport(const RunRecord& run, bool with_header) {
  std::string out = with_header ? HeaderLine(run) : "";

  out += "\nTimeline\n";
  for (const TimelineEvent& e : run.timeline) out += Format("  %10s  %s\n", FormatMs(e.t_ms).c_str(), e.what.c_str());
  if (!run.card_started_ms)
    out += "  (the card did not start" + (run.card_not_started_why.empty() ? "" : ": " + run.card_not_started_why) +
           ")\n";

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
  out += Format("  hold %u, heartbeat %u, redundancy mode 0x%02X, board %s, %s\n", s.hold, s.heartbeat,
                s.redundancy_mode, run.board_main ? "main" : "standby",
                Counted(run.watchdog_writes, "watchdog write", "watchdog writes").c_str());

  out += "\nPoints at " + FormatMs(run.end_ms) +
         " (inputs as the driver returns them, !n = result n; outputs as the simulated plate has them)\n";
  if (std::any_of(run.points.begin(), run.points.end(), [](const PointRow& r) { return r.stale_ms.has_value(); }))
    out += "  stale: inputs the driver still answers with result 0 from its last read, older than " +
           FormatMs(run.stale_after_ms) + "\n";
  if (run.points.empty()) out += "  none\n";
  std::string last_plate;
  for (const PointRow& row : run.points) {
    if (row.plate + row.source != last_plate) out += Format("  %-5s  %s\n", row.plate.c_str(), row.source.c_str());
    last_plate = row.plate + row.source;
    out += Format("         %-2s  %s%s\n", PointKindName(row.kind), FormatPointRow(row).c_str(),
                  row.stale_ms ? ("  (stale: read " + FormatMs(*row.stale_ms) + " ago)").c_str() : "");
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

std::string FailedList(const RunRecord& run) {
  std::string out;
  for (const ExpectationOutcome& e : run.expectations)
    if (!e.held && e.reached)
      out +=
          Format("%s:%d: expectation failed: %s (%s)\n", run.plant.c_str(), e.line, e.what.c_str(), e.detail.c_str());
  return out;
}

}  // namespace pbsim
