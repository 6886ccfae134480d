#include "tools/pbsim/reports/html_report.h"

#include <algorithm>

#include "tools/pbsim/reports/outages.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

constexpr int chart_width = 1000;  // the page fits a window 1040 pixels wide
constexpr int label_width = 190;
constexpr int row_height = 22;
constexpr uint32_t pass_gap_ms = 100;  // passes further apart than their cycle time and this are not adjacent

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

const char* StateColour(const std::string& state) {
  if (state == "online") return "#3a9d4a";
  if (state == "failing") return "#f0a030";
  if (state == "configuring") return "#e8d44d";
  if (state == "lost") return "#d03c3c";
  return "#b8b8b8";  // offline
}

// Maps run time to the chart's x.
struct TimeAxis {
  uint32_t end_ms;
  double X(uint32_t t) const {
    const double span = end_ms == 0 ? 1.0 : end_ms;
    return label_width + (chart_width - label_width - 40) * std::min<double>(t, end_ms) / span;
  }
  std::string Ticks(int height) const {
    std::string out;
    const uint32_t steps[] = {100, 200, 500, 1000, 2000, 5000, 10000, 20000, 60000, 300000, 600000, 3600000};
    uint32_t step = steps[0];
    for (uint32_t s : steps)
      if (end_ms / s <= 12) {
        step = s;
        break;
      }
    for (uint32_t t = 0; t <= end_ms; t += step)
      out += Format("<line x1=\"%.1f\" y1=\"0\" x2=\"%.1f\" y2=\"%d\" class=\"grid\"/>"
                    "<text x=\"%.1f\" y=\"%d\" class=\"tick axis\">%s</text>",
                    X(t), X(t), height - 14, X(t), height - 2, FormatMs(t).c_str());
    return out;
  }
};

std::string Band(const TimeAxis& axis, int y, const std::vector<StateSpan>& spans, uint32_t end_ms) {
  std::string out;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const uint32_t to = i + 1 < spans.size() ? spans[i + 1].from_ms : end_ms;
    if (to <= spans[i].from_ms) continue;
    out += Format("<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"><title>%s from %s to %s</title></rect>",
                  axis.X(spans[i].from_ms), y, std::max(0.5, axis.X(to) - axis.X(spans[i].from_ms)), row_height - 6,
                  StateColour(spans[i].state), spans[i].state.c_str(), FormatMs(spans[i].from_ms).c_str(),
                  FormatMs(to).c_str());
  }
  return out;
}

std::string Label(int y, const std::string& text) {
  return Format("<text x=\"4\" y=\"%d\" class=\"label\">%s</text>", y + row_height - 10, Escape(text).c_str());
}

std::string Timeline(const RunRecord& run, const TimeAxis& axis) {
  std::string rows;
  int y = 4;
  // The card: starting, then running.
  std::vector<StateSpan> card = {{0, "offline"}};
  if (run.card_started_ms) card.push_back({*run.card_started_ms, "online"});
  rows += Label(y, "card (start-up, running)") + Band(axis, y, card, run.end_ms);
  y += row_height;
  for (const StationReport& s : run.stations) {
    rows += Label(y, "station " + std::to_string(s.start_port)) + Band(axis, y, s.spans, run.end_ms);
    // Each failed request as the driver counts it, and the loss.
    for (const TimelineEvent& e : run.timeline) {
      if (e.kind != "station" || e.station != s.start_port || (e.change != "failing" && e.change != "lost")) continue;
      rows += Format("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" class=\"failure\"><title>%s: %s</title></line>",
                     axis.X(e.t_ms), y, axis.X(e.t_ms), y + row_height - 6, FormatMs(e.t_ms).c_str(),
                     Escape(e.what).c_str());
    }
    y += row_height;
  }
  for (const PlateStationReport& p : run.plate_stations) {
    rows += Label(y, "station " + std::to_string(p.station) + " (plate slaves)") + Band(axis, y, p.spans, run.end_ms);
    y += row_height;
  }
  rows += Label(y, "faults");
  int lane = 0;
  for (const FaultWindow& f : run.faults) {
    if (f.from_ms >= run.end_ms) continue;
    const uint32_t to = std::min(f.to_ms, run.end_ms);
    rows += Format("<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"8\" class=\"fault\"><title>fault (line %d): %s, %s "
                   "to %s</title></rect>",
                   axis.X(f.from_ms), y + 2 + 9 * (lane % 2), std::max(1.0, axis.X(to) - axis.X(f.from_ms)), f.line,
                   Escape(f.what).c_str(), FormatMs(f.from_ms).c_str(),
                   f.to_ms == forever_ms ? "the end" : FormatMs(f.to_ms).c_str());
    ++lane;
  }
  y += row_height;
  rows += Label(y, "host actions");
  for (const TimelineEvent& e : run.timeline) {
    if (e.kind != "host") continue;
    rows += Format("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" class=\"action\"><title>%s: %s</title></line>",
                   axis.X(e.t_ms), y + 1, axis.X(e.t_ms), y + row_height - 5, FormatMs(e.t_ms).c_str(),
                   Escape(e.what).c_str());
  }
  y += row_height;
  const int height = y + 18;
  std::string legend;
  for (const char* state : {"offline", "configuring", "online", "failing", "lost"})
    legend += Format("<span class=\"key\" style=\"background:%s\"></span>%s ", StateColour(state), state);
  return Format("<h2>Timeline</h2><p class=\"legend\">%s<span class=\"key fault\"></span>fault "
                "<span class=\"key action\"></span>host action</p>"
                "<svg class=\"part\" id=\"timeline\" width=\"%d\" height=\"%d\">%s%s</svg>",
                legend.c_str(), chart_width, height, axis.Ticks(height).c_str(), rows.c_str());
}

// The points of a line, at most a few per pixel column: the first, the
// lowest, the highest and the last of each, so that a long run's page stays
// small and no spike is lost.
class Polyline {
 public:
  void Add(double x, double y) {
    const long column = static_cast<long>(x);
    if (!points_.empty() && column == column_) {
      Bucket& b = bucket_;
      if (y < b.low.second) b.low = {x, y};
      if (y > b.high.second) b.high = {x, y};
      b.last = {x, y};
      return;
    }
    Flush();
    column_ = column;
    bucket_ = Bucket{{x, y}, {x, y}, {x, y}, {x, y}};
    points_ += " ";
  }
  std::string Points() {
    Flush();
    return points_;
  }
  bool Empty() const { return points_.empty(); }

 private:
  struct Bucket {
    std::pair<double, double> first, low, high, last;
  };
  void Flush() {
    if (points_.empty() || flushed_column_ == column_) return;
    flushed_column_ = column_;
    const Bucket& b = bucket_;
    std::vector<std::pair<double, double>> order = {b.first};
    auto put = [&](const std::pair<double, double>& p) {
      if (p != order.back()) order.push_back(p);
    };
    if (b.low.first <= b.high.first) {
      put(b.low);
      put(b.high);
    } else {
      put(b.high);
      put(b.low);
    }
    put(b.last);
    for (const auto& [x, y] : order) points_ += Format("%.1f,%.1f ", x, y);
  }

  std::string points_;
  long column_ = 0;
  long flushed_column_ = -1;
  Bucket bucket_;
};

const char* SeriesColour(std::size_t i) {
  static const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
  return colours[i % 8];
}

// A line chart over run time; y from lo to hi.
struct ValueAxis {
  double lo, hi;
  int top, height;
  double Y(double v) const { return top + height - (hi == lo ? height / 2.0 : (v - lo) * height / (hi - lo)); }
  std::string Ticks() const {
    return Format("<text x=\"%d\" y=\"%.1f\" class=\"tick\">%g</text><text x=\"%d\" y=\"%.1f\" class=\"tick\">%g</text>",
                  label_width - 60, Y(hi) + 4, hi, label_width - 60, Y(lo) + 4, lo);
  }
};

std::string CycleChart(const RunRecord& run, const TimeAxis& axis) {
  double hi = 1;
  for (const StationReport& s : run.stations)
    for (const CycleSample& c : s.cycles) hi = std::max<double>(hi, c.cycle_ms);
  const ValueAxis values{0, hi, 10, 160};
  std::string lines, legend;
  for (std::size_t i = 0; i < run.stations.size(); ++i) {
    const StationReport& s = run.stations[i];
    // A line per run of passes that follow each other; a gap (a loss, a
    // hold) starts a new one.
    std::vector<Polyline> runs(1);
    for (std::size_t k = 0; k < s.cycles.size(); ++k) {
      const CycleSample& c = s.cycles[k];
      if (k > 0 && c.t_ms - s.cycles[k - 1].t_ms > c.cycle_ms + pass_gap_ms) runs.emplace_back();
      // The pass measured ran from cycle_ms before the sample up to it.
      const uint32_t began = c.t_ms > c.cycle_ms ? c.t_ms - c.cycle_ms : 0;
      runs.back().Add(axis.X(began), values.Y(c.cycle_ms));
      runs.back().Add(axis.X(c.t_ms), values.Y(c.cycle_ms));
    }
    for (Polyline& points : runs)
      if (!points.Empty())
        lines += Format("<polyline points=\"%s\" fill=\"none\" stroke=\"%s\"><title>station %d</title></polyline>",
                        points.Points().c_str(), SeriesColour(i), s.start_port);
    legend += Format("<span class=\"key\" style=\"background:%s\"></span>station %d (%zu passes) ", SeriesColour(i),
                     s.start_port, s.cycles.size());
  }
  const int height = 200;
  return Format("<h2>Cycle time (ms) per pass</h2><p class=\"legend\">%s</p><svg class=\"part\" id=\"cycles\" "
                "width=\"%d\" height=\"%d\">%s%s%s</svg>",
                legend.c_str(), chart_width, height, axis.Ticks(height).c_str(), values.Ticks().c_str(),
                lines.c_str());
}

std::string LatencyChart(const RunRecord& run) {
  uint32_t hi = 1;
  for (const LatencyRecord& l : run.latencies)
    if (l.seen_ms) hi = std::max(hi, *l.seen_ms - l.set_ms);
  std::string bars;
  int y = 4;
  for (const LatencyRecord& l : run.latencies) {
    const std::string label = l.point.Text() + " = " + std::to_string(l.value) + " at " + FormatMs(l.set_ms);
    bars += Label(y, label);
    if (l.seen_ms) {
      const uint32_t ms = *l.seen_ms - l.set_ms;
      const double w = (chart_width - label_width - 80) * static_cast<double>(ms) / hi;
      bars += Format("<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" class=\"latency\"><title>%s: %u ms</title>"
                     "</rect><text x=\"%.1f\" y=\"%d\" class=\"tick\">%u ms</text>",
                     label_width, y, std::max(1.0, w), row_height - 6, Escape(label).c_str(), ms,
                     label_width + w + 4, y + row_height - 10, ms);
    } else {
      bars += Format("<text x=\"%d\" y=\"%d\" class=\"tick\">not seen</text>", label_width, y + row_height - 10);
    }
    y += row_height;
  }
  if (run.latencies.empty()) bars = "<text x=\"4\" y=\"16\" class=\"label\">no output changes</text>", y = 24;
  return Format("<h2>Output latency (host call to the simulated plate)</h2><svg class=\"part\" id=\"latencies\" "
                "width=\"%d\" height=\"%d\">%s</svg>",
                chart_width, y + 4, bars.c_str());
}

std::string TrendChart(const RunRecord& run, const TimeAxis& axis, const SampleSeries& series, std::size_t index) {
  double lo = 0, hi = 1;
  bool any = false;
  for (std::size_t k = 0; k < series.values.size(); ++k) {
    if (!series.results.empty() && series.results[k] != 0) continue;
    const double v = static_cast<double>(series.values[k]);
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  for (const JudgedMark& m : run.marks)
    if (m.point == series.point && m.value) {
      lo = std::min<double>(lo, static_cast<double>(*m.value));
      hi = std::max<double>(hi, static_cast<double>(*m.value));
    }
  if (hi == lo) hi = lo + 1;
  const ValueAxis values{lo, hi, 10, 100};
  Polyline line;
  std::string refused;
  long refused_column = -1;
  for (std::size_t k = 0; k < series.values.size(); ++k) {
    const double x = axis.X(series.t_ms[k]);
    if (!series.results.empty() && series.results[k] != 0) {
      if (static_cast<long>(x) / 2 == refused_column) continue;  // one mark per two pixels
      refused_column = static_cast<long>(x) / 2;
      refused += Format("<rect x=\"%.1f\" y=\"110\" width=\"2\" height=\"6\" class=\"refused\"/>", x);
      continue;
    }
    line.Add(x, values.Y(static_cast<double>(series.values[k])));
  }
  const std::string points = line.Points();
  std::string marks;
  for (const JudgedMark& m : run.marks) {
    if (!(m.point == series.point)) continue;
    const double y = m.value ? values.Y(static_cast<double>(*m.value)) : 10;
    marks += Format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5\" class=\"%s\"><title>expectation (line %d) %s at %s%s</title>"
                    "</circle>",
                    axis.X(m.t_ms), y, m.held ? "held" : "failed", m.line, m.held ? "held" : "FAILED",
                    FormatMs(m.t_ms).c_str(), m.value ? (": " + std::to_string(*m.value)).c_str() : "");
  }
  const int height = 140;
  const std::string what = series.point.IsInput() ? "as the host reads it" : "as the simulated plate has it";
  return Format("<h3>%s <small>%s%s</small></h3><svg class=\"part trend\" width=\"%d\" height=\"%d\">%s%s"
                "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\"/>%s%s</svg>",
                series.point.Text().c_str(), what.c_str(),
                series.scenario ? ", named by the scenario" : "", chart_width, height, axis.Ticks(height).c_str(),
                values.Ticks().c_str(), points.c_str(), SeriesColour(index), refused.c_str(), marks.c_str());
}

std::string Tables(const RunRecord& run) {
  std::string out = "<h2>Stations</h2><table><tr><th>station</th><th>state</th><th>requests</th><th>cycle ms (passes)"
                    "</th><th>lost</th><th>recovered</th><th>online</th><th>note</th></tr>";
  for (const StationReport& s : run.stations) {
    uint16_t max = 0;
    for (uint16_t c : s.cycle_times_ms) max = std::max(max, c);
    out += Format("<tr><td>%d</td><td>%s</td><td>%s</td><td>max %u (%zu)</td><td>%d</td><td>%d</td><td>%.1f%%</td>"
                  "<td>%s</td></tr>",
                  s.start_port, s.state.c_str(), s.diagnostics ? std::to_string(s.requests).c_str() : "-", max,
                  s.cycle_times_ms.size(), s.losses, s.recoveries, AvailabilityPerMille(s.spans, run.end_ms) / 10.0,
                  Escape(s.note).c_str());
  }
  for (const PlateStationReport& p : run.plate_stations)
    out += Format("<tr><td>%d (plate slaves)</td><td>%s</td><td>-</td><td>-</td><td>%d</td><td>%d</td><td>%.1f%%</td>"
                  "<td>%s</td></tr>",
                  p.station, p.state.c_str(), p.losses, p.recoveries, AvailabilityPerMille(p.spans, run.end_ms) / 10.0,
                  Escape(p.note).c_str());
  out += "</table><h2>Expectations</h2><table><tr><th>line</th><th>held</th><th>expectation</th><th>detail</th></tr>";
  for (const ExpectationOutcome& e : run.expectations)
    out += Format("<tr class=\"%s\"><td>%d</td><td>%s</td><td>%s</td><td>%s</td></tr>", e.held ? "" : "bad", e.line,
                  e.held ? "held" : "FAILED", Escape(e.what).c_str(), Escape(e.detail).c_str());
  out += "</table><h2>Events</h2><table><tr><th>time</th><th>event</th></tr>";
  for (const TimelineEvent& e : run.timeline)
    out += Format("<tr><td>%s</td><td>%s</td></tr>", FormatMs(e.t_ms).c_str(), Escape(e.what).c_str());
  return out + "</table>";
}

constexpr const char* style =
    "body{font-family:sans-serif;font-size:13px;margin:16px;color:#222}h1{font-size:18px}h2{font-size:15px;"
    "margin-top:22px}h3{font-size:13px;margin:10px 0 2px}svg{background:#fafafa;border:1px solid #ddd;display:block}"
    ".grid{stroke:#e2e2e2}.tick{font-size:10px;fill:#666}.axis{text-anchor:middle}.label{font-size:11px;fill:#222}.fault{fill:#d03c3c;"
    "opacity:.6}.action{stroke:#1f5fbf;stroke-width:2}.failure{stroke:#5a2a00;stroke-width:1}.latency{fill:#1f77b4}.held{fill:#3a9d4a}.failed{fill:#d03c3c}"
    ".refused{fill:#999}table{border-collapse:collapse;margin-top:6px}td,th{border:1px solid #ddd;padding:2px 6px;"
    "text-align:left}tr.bad td{background:#fbe3e3}.key{display:inline-block;width:12px;height:10px;margin:0 3px 0 10px}"
    "span.key.fault{background:#d03c3c}span.key.action{background:#1f5fbf}#check{color:#888;font-size:11px}";

// Counts the page's parts once it has loaded, so that a headless browser
// can tell a whole page from a broken one.
constexpr const char* script =
    "document.addEventListener('DOMContentLoaded',function(){"
    "var parts=['timeline','cycles','latencies'].filter(function(id){return document.getElementById(id)});"
    "var trends=document.querySelectorAll('svg.trend').length;"
    "document.getElementById('check').textContent='page parts: '+parts.join(' ')+', trends '+trends;});";

}  // namespace

std::string HtmlReport(const RunRecord& run) {
  const TimeAxis axis{run.end_ms};
  const auto failed = std::count_if(run.expectations.begin(), run.expectations.end(),
                                    [](const ExpectationOutcome& e) { return !e.held; });
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>pbsim: " +
                    Escape(run.plant) + "</title><style>" + style + "</style><script>" + script +
                    "</script></head><body>\n";
  out += Format("<h1>pbsim: %s with %s</h1><p>%s time, %s, host cycle %u ms, seed %llu; card started %s; "
                "expectations: %zu held, %zu failed</p>\n",
                Escape(run.plant).c_str(), Escape(run.ini).c_str(), run.real_time ? "real" : "virtual",
                FormatMs(run.duration_ms).c_str(), run.host_cycle_ms, static_cast<unsigned long long>(run.seed),
                run.card_started_ms ? ("at " + FormatMs(*run.card_started_ms)).c_str()
                                    : ("never (" + Escape(run.card_not_started_why) + ")").c_str(),
                run.expectations.size() - static_cast<std::size_t>(failed), static_cast<std::size_t>(failed));
  out += Timeline(run, axis) + "\n" + CycleChart(run, axis) + "\n" + LatencyChart(run) + "\n<h2>Points over time</h2>";
  if (run.samples.empty()) out += "<p>no points sampled</p>";
  for (std::size_t i = 0; i < run.samples.size(); ++i) out += TrendChart(run, axis, run.samples[i], i) + "\n";
  out += Tables(run);
  out += "<p id=\"check\">the page's script did not run</p></body></html>\n";
  return out;
}

}  // namespace pbsim
