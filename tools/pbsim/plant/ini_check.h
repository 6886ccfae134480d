// pbsim --check-ini: a ProfibusDrv.ini as the driver loads it, as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pbsim/plant/ini_layout.h"
#include "tools/pbsim/plant/warnings.h"

namespace pbsim {

// The CONFIG values, the slave table with its process-image offsets, the
// refusal with its line, and the warnings.
std::string IniCheckText(const IniLayout& layout, const std::string& display, uint16_t first_station,
                         uint16_t last_station, const std::vector<Warning>& warnings);

}  // namespace pbsim
