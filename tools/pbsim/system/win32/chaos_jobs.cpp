// No child processes in this build: chaos runs one seed at a time (--replay-seed).
#include "tools/pbsim/chaos/chaos_jobs.h"

namespace pbsim {

bool ChaosJobsSupported() { return false; }

std::string SelfProgram(const char* argv0) { return argv0; }

std::vector<ChaosJobResult> RunChaosJobs(const std::string&, const std::vector<std::string>&, uint64_t, uint64_t, int) {
  return {};
}

}  // namespace pbsim
