#include "tools/pbsim/live_view.h"

#include <cstdarg>

#include "tools/pbsim/report.h"
#include "tools/pbsim/text.h"

namespace pbsim {

namespace {

std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatList(format, args);
  va_end(args);
  return text + "\x1b[K\n";  // clear what an earlier, longer line left
}

}  // namespace

std::string RenderLive(const LiveState& s) {
  std::string out = "\x1b[H";  // home; every line clears its own rest
  out +=
      Line("pbsim  %s  real time  %s / %s  card %s  board %s", s.plant.c_str(), FormatMs(s.t_ms).c_str(),
           FormatMs(s.duration_ms).c_str(), s.card_running ? "running" : "starting", s.board_main ? "main" : "standby");
  out += Line("%s", "");
  out += Line("masks A 0x%04X B 0x%04X (online: %s)   offset 19 0x%02X   offset 33 0x%02X   hold %u   heartbeat %u",
              s.status.mask_a, s.status.mask_b, MaskStations(s.status.mask_a).c_str(), s.status.io_flags,
              s.status.fault_flags, s.status.hold, s.status.heartbeat);
  out += Line("%s", "");
  out += Line("station  cc  identity  state         requests  last cycle ms");
  for (std::size_t i = 0; i < s.stations.size(); ++i) {
    const StationReport& st = s.stations[i];
    const int id = i < s.station_ids.size() ? s.station_ids[i] : 0;
    const std::string cycle = st.cycle_times_ms.empty() ? "-" : std::to_string(st.cycle_times_ms.back());
    out += Line("%7d %3d    0x%04X  %-12s %9llu  %s", st.start_port, st.cc_no, id, st.state.c_str(),
                static_cast<unsigned long long>(st.requests), cycle.c_str());
  }
  out += Line("%s", "");
  out += Line("plates (IOStationCheck: plate index type/status)");
  for (const LivePlates& p : s.plates) {
    std::string row;
    for (int index = 0; index < 16; ++index) {
      const uint8_t type = p.check[2 * index], status = p.check[2 * index + 1];
      if (type == 0xFF && status == 0xFF) continue;
      row += Format("  %d:%02X/%02X", index, type, status);
    }
    out += Line("  station %2d%s%s", p.station, p.result == 1 ? "  (not configured)" : "", row.c_str());
  }
  out += Line("%s", "");
  out += Line("points");
  for (const PointRow& row : s.points)
    out += Line("  %-5s %-2s %s", row.plate.c_str(), PointKindName(row.kind), FormatPointRow(row).c_str());
  out += "\x1b[J";
  return out;
}

}  // namespace pbsim
