#include "tools/pbsim/reports/outages.h"

namespace pbsim {

namespace {

bool Up(const std::string& state) { return state == "online" || state == "failing"; }

std::optional<FaultWindow> FaultBefore(const RunRecord& run, int station, uint32_t down_ms) {
  std::optional<FaultWindow> best;
  for (const FaultWindow& f : run.faults) {
    if (f.from_ms > down_ms || (!f.global && f.station != station)) continue;
    const bool own = !f.global;
    const bool best_own = best && !best->global;
    if (!best || (own && !best_own) || (own == best_own && f.from_ms >= best->from_ms)) best = f;
  }
  return best;
}

void Collect(const RunRecord& run, const std::string& who, int station, const std::vector<StateSpan>& spans,
             const char* down_state, std::vector<Outage>& out) {
  bool was_up = false;
  for (const StateSpan& span : spans) {
    if (Up(span.state)) {
      if (!out.empty() && out.back().who == who && !out.back().up_ms) out.back().up_ms = span.from_ms;
      was_up = true;
    } else if (span.state == down_state && was_up) {
      out.push_back({who, span.from_ms, std::nullopt, FaultBefore(run, station, span.from_ms)});
      was_up = false;
    }
  }
}

}  // namespace

std::vector<Outage> Outages(const RunRecord& run) {
  std::vector<Outage> out;
  for (const StationReport& s : run.stations)
    Collect(run, "station " + std::to_string(s.start_port), s.start_port, s.spans, "lost", out);
  for (const PlateStationReport& p : run.plate_stations)
    Collect(run, "station " + std::to_string(p.station) + " (plate slaves)", -1, p.spans, "offline", out);
  return out;
}

int AvailabilityPerMille(const std::vector<StateSpan>& spans, uint32_t end_ms) {
  if (end_ms == 0) return 0;
  uint64_t up = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const uint32_t to = i + 1 < spans.size() ? spans[i + 1].from_ms : end_ms;
    if (Up(spans[i].state) && to > spans[i].from_ms) up += to - spans[i].from_ms;
  }
  return static_cast<int>(up * 1000 / end_ms);
}

}  // namespace pbsim
