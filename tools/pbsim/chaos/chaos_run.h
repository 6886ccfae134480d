// One chaos seed run against the driver: the plan's plant and schedule, the
// host's cycle, and the safety and liveness invariants checked after every
// host cycle. The driver keeps process-wide state and threads that never
// end, so a process runs one seed (chaos_jobs.h runs many).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pbsim/chaos/chaos_plan.h"

namespace pbsim {

struct ChaosOptions {
  std::string library;
  std::string directory;   // where the run writes its ProfibusDrv.ini; must exist
  bool report = false;     // the full report (timeline, stations, every failure)
  std::string trace_file;  // every access to the card's ports
  // On the driver's real threads and clock: the OS preempts them, the
  // seed's interleaving windows do not apply, and the time bounds are
  // widened (chaos_bounds.h, RealTimeBound).
  bool real_time = false;
};

struct ChaosFailure {
  uint32_t t_ms = 0;
  std::string invariant;  // "input safety", "output safety", "liveness", ...
  std::string detail;
};

struct ChaosOutcome {
  std::string error;  // the run could not take place
  std::vector<ChaosFailure> failures;
  uint32_t end_ms = 0;  // virtual time covered
  std::string report;   // with ChaosOptions::report
  bool Passed() const { return error.empty() && failures.empty(); }
};

ChaosOutcome RunChaosSeed(const ChaosPlan& plan, const ChaosOptions& options);

// "seed 12: 4.560 s: output safety: ..." or "seed 12: passed, 61.230 s".
std::string ChaosLine(uint64_t seed, const ChaosOutcome& outcome);

}  // namespace pbsim
