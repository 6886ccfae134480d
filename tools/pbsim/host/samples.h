// Points over time: the series that --sample and [[record]] ask for (and,
// for the visual report, the points the scenario names), their check
// against the plant, and their CSV form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/pbsim/plant/plant_check.h"

namespace pbsim {

struct SampleRequest {
  PointRef point;
  uint32_t every_ms = 0;  // 0: every host cycle
  int line = 0;           // of its [[record]]; 0 from the command line
  bool scenario = false;  // named by the scenario, sampled for the visual report only
};

struct SampleSeries {
  PointRef point;
  uint32_t every_ms = 0;
  bool scenario = false;
  std::vector<uint32_t> t_ms;
  std::vector<int64_t> values;
  std::vector<int> results;  // inputs: result of GetAiAD / GetDiAD; outputs: empty
  std::vector<bool> stale;   // inputs: read with result 0, but older than --stale-after host cycles
};

// Why the point cannot be sampled (no simulated plate behind it), or nothing.
std::optional<std::string> SampleProblem(const CheckedPlant& c, const PointRef& point);

// The [[record]] tables and the command line's points, each point once;
// with scenario, also every point the scenario sets, feeds or expects.
std::vector<SampleRequest> SampleRequests(const CheckedPlant& c, const std::vector<PointRef>& sample,
                                          uint32_t every_ms, bool scenario);

// t_ms, then a column per series (inputs also their result code); a cell is
// empty where its series took no sample at that time.
std::string SamplesCsv(const std::vector<SampleSeries>& series);

}  // namespace pbsim
