// The visual report's charts over run time: each station's cycle time per
// pass, and a trend chart per sampled point.
#pragma once

#include <cstddef>
#include <string>

#include "tools/pbsim/reports/html_parts.h"
#include "tools/pbsim/reports/run_record.h"

namespace pbsim::html {

// Cycle times on a logarithmic axis when the longest pass is more than ten
// times the usual one (a 2000 ms wait beside 20 ms passes), else a linear one.
std::string CycleChart(const RunRecord& run, const TimeAxis& axis);

// A point over the run: digital points as steps, analog ones as lines, both
// broken where the point was not read (a result other than 0, shaded) and
// shaded where its value was stale; value expectations as dots at their
// value, result expectations as bands over their window.
std::string TrendChart(const RunRecord& run, const TimeAxis& axis, const SampleSeries& series, std::size_t index);

}  // namespace pbsim::html
