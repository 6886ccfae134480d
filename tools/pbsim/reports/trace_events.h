// A run as Chrome trace events (the JSON that Perfetto and chrome://tracing
// open): a track per station with the requests its hardware heard and the
// driver's wait for each reply as spans, a track of the station's states,
// the card's start-up and bus cycles, faults and host actions as instant
// events, and the sampled points as counters. Times are the run's, in
// virtual time byte for byte the same on every run.
#pragma once

#include <string>

#include "tools/pbsim/reports/run_record.h"

namespace pbsim {

std::string TraceEvents(const RunRecord& run);

}  // namespace pbsim
