#include "tools/pbsim/reports/html_report.h"

#include <algorithm>

#include "tools/pbsim/reports/html_charts.h"
#include "tools/pbsim/reports/outages.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

using namespace html;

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
    out += Format("<tr><td class=\"time\">%s</td><td>%s</td></tr>", FormatMs(e.t_ms).c_str(), Escape(e.what).c_str());
  return out + "</table>";
}

constexpr const char* style =
    "body{font-family:sans-serif;font-size:13px;margin:16px;color:#222}h1{font-size:18px}h2{font-size:15px;"
    "margin-top:22px}h3{font-size:13px;margin:10px 0 2px}svg{background:#fafafa;border:1px solid #ddd;display:block}"
    ".grid{stroke:#e2e2e2}.tick{font-size:10px;fill:#666}.axis{text-anchor:middle}.label{font-size:11px;fill:#222}.fault{fill:#d03c3c;"
    "opacity:.6}.action{stroke:#1f5fbf;stroke-width:2}.failure{stroke:#5a2a00;stroke-width:1}.latency{fill:#1f77b4}.held{fill:#117733}.failed{fill:#aa0044}"
    ".value{text-anchor:end}.notread{fill:#dcdcdc}.stale{fill:#fbefc9}.result{opacity:.85}"
    "table{border-collapse:collapse;margin-top:6px}td,th{border:1px solid #ddd;padding:2px 6px;"
    "text-align:left}td.time{white-space:nowrap}tr.bad td{background:#fbe3e3}"
    ".key{display:inline-block;width:12px;height:10px;margin:0 3px 0 10px}"
    "span.key.fault{background:#d03c3c}span.key.action{background:#1f5fbf}span.key.notread{background:#dcdcdc}"
    "span.key.stale{background:#fbefc9}span.key.held{background:#117733}span.key.failed{background:#aa0044}"
    "#check{color:#888;font-size:11px}";

// Counts the page's parts once it has loaded, so that a headless browser
// can tell a whole page from a broken one.
constexpr const char* script =
    "document.addEventListener('DOMContentLoaded',function(){"
    "function n(q){return document.querySelectorAll(q).length}"
    "var parts=['timeline','cycles','latencies'].filter(function(id){return document.getElementById(id)});"
    "var c=document.getElementById('cycles');"
    "var v=0;document.querySelectorAll('polyline.step').forEach(function(l){"
    "var p=l.getAttribute('points').trim().split(/\\s+/);for(var i=1;i<p.length;i++){"
    "var a=p[i-1].split(','),b=p[i].split(',');if(a[0]==b[0]&&a[1]!=b[1])v++;}});"
    "document.getElementById('check').textContent='page parts: '+parts.join(' ')+', trends '+n('svg.trend')+"
    "', digital steps '+n('polyline.step')+' ('+v+' rises and falls), not read '+n('rect.notread')+"
    "', stale '+n('rect.stale')+"
    "', result bands '+n('rect.result')+', value labels '+n('text.value')+"
    "', cycle axis '+(c&&c.classList.contains('log')?'log':'linear');});";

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
  else
    out += Format("<p class=\"legend\"><span class=\"key notread\"></span>not read (a result other than 0; the line "
                  "breaks) <span class=\"key stale\"></span>stale (result 0, but not refreshed for more than %s) "
                  "<span class=\"key held\"></span>expectation held <span class=\"key failed\"></span>failed "
                  "(a dot at its value, a band below over its window for a result)</p>",
                  FormatMs(run.stale_after_ms).c_str());
  for (std::size_t i = 0; i < run.samples.size(); ++i) out += TrendChart(run, axis, run.samples[i], i) + "\n";
  out += Tables(run);
  out += "<p id=\"check\">the page's script did not run</p></body></html>\n";
  return out;
}

}  // namespace pbsim
