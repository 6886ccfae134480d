// Many chaos seeds at once: each seed in a child process of its own (the
// driver's state and threads last as long as their process), a number of
// children at a time. The children are this same program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pbsim {

struct ChaosJobResult {
  uint64_t seed = 0;
  bool passed = false;
  std::string line;         // what the child printed first, or why it ended
  uint32_t virtual_ms = 0;  // virtual time the child covered
};

// Whether this build can start child processes.
bool ChaosJobsSupported();

// Runs `program arguments... --run-seed S` for every seed in first..last,
// `jobs` at a time. A child prints its line, then "virtual_ms N", and exits
// 0 when its seed passed. Results come back in seed order.
std::vector<ChaosJobResult> RunChaosJobs(const std::string& program, const std::vector<std::string>& arguments,
                                         uint64_t first, uint64_t last, int jobs);

// This program's own path, for spawning it.
std::string SelfProgram(const char* argv0);

}  // namespace pbsim
