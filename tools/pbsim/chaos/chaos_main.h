// `pbsim chaos`: seeded random plants and fault schedules against the driver.
#pragma once

namespace pbsim {

// argv[0] is "chaos". Returns the exit code: 0 every seed passed, 1 some
// failed, 2 the command line or the set-up was wrong.
int ChaosMain(int argc, char** argv, const char* program, const char* default_library);

}  // namespace pbsim
