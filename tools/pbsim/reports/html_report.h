// The visual report of a run: one self-contained HTML page (inline SVG, a
// few lines of plain JavaScript, nothing fetched) with the timeline of the
// card and of every station's state, the faults and the host's actions, each
// station's cycle time over time, the output latencies, and a trend chart per
// sampled or scenario point with its expectations marked where judged.
#pragma once

#include <string>

#include "tools/pbsim/reports/run_record.h"

namespace pbsim {

std::string HtmlReport(const RunRecord& run);

}  // namespace pbsim
