// The INI's values that the driver takes without a word although they are
// likely not what was meant: a key given twice in a section (the first
// counts), a number too long for 32 bits (its low 32 bits count), a
// negative OffLineDelay (an unsigned one of about 49 days), a Slave_Type
// other than 0 and 1, a plate slave the host cannot address, a negative
// SlaveNum. Part of the warning pass (warnings.h).
#pragma once

#include <string>
#include <vector>

#include "tools/pbsim/plant/ini_layout.h"
#include "tools/pbsim/plant/warnings.h"

namespace pbsim {

// lines: the file's lines as the driver's reader sees them, from line 1.
std::vector<Warning> IniValueWarnings(const IniLayout& layout, const std::vector<std::string>& lines,
                                      const std::string& display);

}  // namespace pbsim
