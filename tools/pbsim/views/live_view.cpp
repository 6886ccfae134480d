#include "tools/pbsim/views/live_view.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/report.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

constexpr uint32_t highlight_ms = 2000;  // a changed value stays marked this long
constexpr uint32_t page_turn_ms = 3000;  // the points turn a page this often
constexpr std::size_t events_shown_min = 3;  // the rows left beyond the points show more
constexpr const char* reverse = "\x1b[7m";
constexpr const char* plain = "\x1b[0m";
constexpr const char* dim = "\x1b[2m";

// A line cut to the window's width; escape sequences take no room.
std::string Fit(const std::string& text, int columns) {
  std::string out;
  int width = 0;
  bool styled = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      const std::size_t end = text.find('m', i);
      if (end == std::string::npos) break;
      const std::string sequence = text.substr(i, end - i + 1);
      out += sequence;
      styled = sequence != plain;
      i = end;
      continue;
    }
    if (width >= columns) break;
    out += text[i];
    ++width;
  }
  if (styled) out += plain;
  return out;
}

// What matters most comes first, so that a narrow window cuts the least of
// it: the state and how far a failing station is from being lost, then its
// requests and cycle time, then its numbers and the cause.
std::string Station(const LiveStation& s) {
  const StationReport& r = s.report;
  std::string text = Format("  station %-2d %-12s", r.start_port, r.state.c_str());
  if (s.failures > 0 && r.state != "lost" && r.state != "offline")
    text += Format(" failing %d of %d ", std::min(s.failures, failures_to_loss), failures_to_loss);
  else if (s.failures > 0)
    text += Format(" %d failed tries ", s.failures);
  text += Format(" requests %-7s cycle %-8s cc %-3d 0x%04X", r.diagnostics ? std::to_string(r.requests).c_str() : "-",
                 r.cycle_times_ms.empty() ? "-" : (std::to_string(r.cycle_times_ms.back()) + " ms").c_str(), r.cc_no,
                 s.identity);
  if (s.failures > 0) text += " (" + s.cause + ")";
  if (!r.present) text += "  (no hardware)";
  return text;
}

}  // namespace

std::string LiveView::Enter() { return "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J"; }
std::string LiveView::Leave() { return "\x1b[?25h\x1b[?1049l"; }

std::string LiveView::PointLine(const PointRow& row, uint32_t t_ms) {
  std::vector<Value>& known = values_[row.plate + "|" + row.source + "|" + PointKindName(row.kind)];
  if (known.size() != row.values.size()) {  // first sight: nothing has changed yet
    known.assign(row.values.size(), Value{});
    for (std::size_t n = 0; n < row.values.size(); ++n) known[n].value = row.values[n];
  }
  std::string text;
  const bool digital = row.kind == PointKind::di || row.kind == PointKind::do_;
  for (std::size_t n = 0; n < row.values.size(); ++n) {
    Value& v = known[n];
    if (v.value != row.values[n]) {
      v.value = row.values[n];
      v.changed_ms = t_ms;
      v.ever_changed = true;
    }
    const bool lit = v.ever_changed && t_ms - v.changed_ms < highlight_ms;
    const int result = row.results.empty() ? 0 : row.results[n];
    std::string cell = result != 0 ? (digital ? "!" : "!" + std::to_string(result))
                                   : digital ? (row.values[n] != 0 ? "1" : "0") : std::to_string(row.values[n]);
    if (digital && n > 0 && n % 8 == 0) text += ' ';
    if (!digital && n > 0) text += ' ';
    text += lit ? reverse + cell + plain : cell;
  }
  if (row.values.empty()) text = FormatPointRow(row);
  // Values the driver still answers with result 0, but has not read for a while.
  if (row.stale_ms) text = std::string(dim) + text + plain + Format("  stale %.1f s", *row.stale_ms / 1000.0);
  return Format("  %-5s %-2s ", row.plate.c_str(), PointKindName(row.kind)) + text;
}

std::string LiveView::Render(const LiveState& s, TerminalSize size) {
  std::vector<std::string> lines;
  lines.push_back(Format("pbsim  %s  real time  %s / %s  card %s  board %s", s.plant.c_str(), FormatMs(s.t_ms).c_str(),
                         FormatMs(s.duration_ms).c_str(), s.card_running ? "running" : "starting",
                         s.board_main ? "main" : "standby"));
  lines.push_back(Format("masks A 0x%04X B 0x%04X (online: %s)  offset 19 0x%02X  offset 33 0x%02X%s  hold %u  heartbeat %u",
                         s.status.mask_a, s.status.mask_b, MaskStations(s.status.mask_a).c_str(), s.status.io_flags,
                         s.status.fault_flags, (s.status.fault_flags & station_fault_bit) ? " (fault flag set)" : "",
                         s.status.hold, s.status.heartbeat));
  for (const LiveStation& st : s.stations) lines.push_back(Station(st));
  for (const PlateStationReport& p : s.plate_stations)
    lines.push_back(Format("  station %-2d plate slaves  %s%s", p.station, p.state.c_str(),
                           p.present ? "" : "  (no hardware)"));
  std::string faults;
  for (const std::string& f : s.active_faults) faults += (faults.empty() ? "" : "; ") + f;
  lines.push_back("faults: " + (faults.empty() ? std::string("none") : faults));

  // The last few events, then the points in the rows left, a page at a
  // time; rows the points leave free show more of the events.
  std::vector<std::string> points;
  for (const PointRow& row : s.points) points.push_back(PointLine(row, s.t_ms));
  const int free_rows = std::max(0, size.rows - static_cast<int>(lines.size()) - 1);  // below "points"
  std::size_t events = std::min(s.last_events.size(), events_shown_min);
  if (points.size() + events < static_cast<std::size_t>(free_rows))
    events = std::min(s.last_events.size(), static_cast<std::size_t>(free_rows) - points.size());
  for (std::size_t i = s.last_events.size() - events; i < s.last_events.size(); ++i)
    lines.push_back(Format("  %10s  %s", FormatMs(s.last_events[i].t_ms).c_str(), s.last_events[i].what.c_str()));
  const int header_rows = static_cast<int>(lines.size()) + 1;
  const int room = std::max(1, size.rows - header_rows);
  const std::size_t pages = points.empty() ? 1 : (points.size() + room - 1) / static_cast<std::size_t>(room);
  const std::size_t page = (s.t_ms / page_turn_ms) % pages;
  lines.push_back(pages > 1 ? Format("points (page %zu of %zu)", page + 1, pages) : std::string("points"));
  for (std::size_t i = page * static_cast<std::size_t>(room); i < points.size() && i < (page + 1) * static_cast<std::size_t>(room); ++i)
    lines.push_back(points[i]);

  // Home, then each line over what was there; the last line ends without a
  // newline so that the screen never scrolls.
  std::string out = "\x1b[H";
  const std::size_t shown = std::min(lines.size(), static_cast<std::size_t>(std::max(1, size.rows)));
  for (std::size_t i = 0; i < shown; ++i) {
    out += Fit(lines[i], size.columns) + "\x1b[K";
    if (i + 1 < shown) out += "\r\n";
  }
  out += "\x1b[J";
  return out;
}

}  // namespace pbsim
