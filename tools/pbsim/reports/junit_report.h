// The expectations of a run as JUnit XML (--junit), for CI servers: one
// test suite for the plant, one test case per expectation (and per action
// with an expected result), failed ones with what was seen, expectations not
// reached in a shortened run as skipped. Times are virtual, so the file is
// the same on every run.
#pragma once

#include <string>

#include "tools/pbsim/reports/run_record.h"

namespace pbsim {

std::string JunitReport(const RunRecord& run);

}  // namespace pbsim
