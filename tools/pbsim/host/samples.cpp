#include "tools/pbsim/host/samples.h"

#include <algorithm>
#include <map>

namespace pbsim {

std::optional<std::string> SampleProblem(const CheckedPlant& c, const PointRef& point) {
  auto target = c.Resolve(point);
  if (!target)
    return point.Text() + ": no simulated plate serves station " + std::to_string(point.station) + " plate " +
           std::to_string(point.plate);
  if (point.index >= target->count)
    return point.Text() + ": that plate has " + std::to_string(target->count) + " " + PointKindName(point.kind) +
           " points";
  return std::nullopt;
}

std::vector<SampleRequest> SampleRequests(const CheckedPlant& c, const std::vector<PointRef>& sample,
                                          uint32_t every_ms, bool scenario) {
  std::vector<SampleRequest> out;
  auto add = [&](const PointRef& p, uint32_t every, int line, bool from_scenario) {
    for (const SampleRequest& r : out)
      if (r.point == p) return;
    if (from_scenario && SampleProblem(c, p)) return;
    out.push_back({p, every, line, from_scenario});
  };
  for (const PlantRecord& r : c.plant.records) add(r.point, r.every_ms, r.line, false);
  for (const PointRef& p : sample) add(p, every_ms, 0, false);
  if (!scenario) return out;
  for (const PlantInput& in : c.plant.inputs) add(in.point, 0, 0, true);
  for (const HostAction& a : c.plant.actions)
    if (a.kind == ActionKind::set) add(a.point, 0, 0, true);
  for (const Expectation& e : c.plant.expectations)
    if (e.subject == ExpectSubject::point) add(e.point, 0, 0, true);
  return out;
}

std::string SamplesCsv(const std::vector<SampleSeries>& series) {
  std::string out = "t_ms";
  for (const SampleSeries& s : series) {
    out += "," + s.point.Text();
    if (s.point.IsInput()) out += "," + s.point.Text() + " result";
  }
  out += "\n";
  // Row per sampling time; each series' position advances as its times come up.
  std::vector<uint32_t> times;
  for (const SampleSeries& s : series) times.insert(times.end(), s.t_ms.begin(), s.t_ms.end());
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::vector<std::size_t> at(series.size(), 0);
  for (uint32_t t : times) {
    out += std::to_string(t);
    for (std::size_t i = 0; i < series.size(); ++i) {
      const SampleSeries& s = series[i];
      const bool here = at[i] < s.t_ms.size() && s.t_ms[at[i]] == t;
      out += ",";
      if (here) out += std::to_string(s.values[at[i]]);
      if (s.point.IsInput()) {
        out += ",";
        if (here) out += std::to_string(s.results[at[i]]);
      }
      if (here) ++at[i];
    }
    out += "\n";
  }
  return out;
}

}  // namespace pbsim
