// The command line's ways to look at a run beyond the report: points
// sampled over time (--sample, --every, --csv), a visual report (--html) and
// the run as trace events (--timeline).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/pbsim/host/run.h"

namespace pbsim {

struct ExplainOptions {
  std::vector<std::string> sample;
  uint32_t every_ms = 0;
  std::string csv_file;
  std::string html_file;
  std::string timeline_file;
};

void AddExplainOptions(CLI::App& app, ExplainOptions& options);

// Checks the points to sample, the plant's [[record]] tables among them, and
// sets up the run for the files asked for; a message when they are refused.
std::string PrepareExplain(const ExplainOptions& explain, const CheckedPlant& plant, RunOptions& run);

// Writes the files asked for; a message when one cannot be written.
std::string WriteExplainFiles(const ExplainOptions& explain, const RunRecord& run);

}  // namespace pbsim
