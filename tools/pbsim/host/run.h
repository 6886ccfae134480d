// One run of a plant: the driver loaded as a host loads it, the simulated
// hardware behind it, the host's cycle with its scenario; what was seen goes
// into the run's record (reports/run_record.h), which the writers read.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/pbsim/host/samples.h"
#include "tools/pbsim/plant/plant_check.h"
#include "tools/pbsim/reports/run_record.h"

namespace pbsim {

struct RunOptions {
  std::string library;
  bool real_time = false;
  std::optional<double> duration_s;  // the plant's when absent
  uint64_t seed = 1;
  bool live_view = false;  // real time only
  std::FILE* live_view_to = nullptr;  // the terminal it draws on
  std::string trace_file;  // when set: every access to the card's ports, one per line
  // Told once the header fields of the result are set, before InitIODB.
  std::function<void(const RunRecord&)> started;
  // Told the virtual time reached after every host cycle.
  std::function<void(uint32_t t_ms)> progress;
  // When it turns true the run ends after the current host cycle, with its
  // report (Ctrl-C).
  const std::atomic<bool>* stop = nullptr;
  std::vector<SampleRequest> samples;
  bool keep_requests = false;  // keep every station request for a trace of the run
  // Input values older than this many host cycles are marked stale.
  uint32_t stale_after_cycles = 50;
};

// Runs the plant. False with a message (and nothing run, or InitIODB refused)
// when the run could not take place; the caller exits with 2. A port trace
// that cannot be written is told in result.trace_error, the run's record
// kept.
bool RunPlant(const CheckedPlant& plant, const RunOptions& options, RunRecord& result, std::string& error);

}  // namespace pbsim
