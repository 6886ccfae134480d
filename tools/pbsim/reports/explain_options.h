// The command line's ways to look at a run beyond the report: points
// sampled over time (--sample, --every, --csv), a visual report (--html),
// the run as trace events (--timeline) and the expectations as JUnit XML
// (--junit).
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
  std::string junit_file;
};

void AddExplainOptions(CLI::App& app, ExplainOptions& options);

// Checks the points to sample, the plant's [[record]] tables among them, and
// sets up the run for the files asked for; a message when they are refused.
std::string PrepareExplain(const ExplainOptions& explain, const CheckedPlant& plant, RunOptions& run);

// Why one of the files asked for (and the port trace) cannot be written,
// found before the run: a path in a directory that is not there, a
// directory, a file without the right to write it. Empty when they can.
std::string CheckOutputFiles(const ExplainOptions& explain, const std::string& trace_file);

// Writes the files asked for; a message when one cannot be written.
std::string WriteExplainFiles(const ExplainOptions& explain, const RunRecord& run);

}  // namespace pbsim
