// Why a simulated station stays unconfigured, from the configuration its
// firmware serves, checked the way the driver checks a configuration block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/cc_station.h"

namespace pbsim {

// Empty when the driver accepts the block.
std::string ConfigurationRefusal(uint16_t identity, const std::vector<pb::sim::CcPlate>& plates);

}  // namespace pbsim
