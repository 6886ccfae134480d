// A chaos seed written out as a plant file (`pbsim chaos --seed S --write
// DIR`): its stations, plate slaves, card and INI, and as much of its fault
// schedule and host behaviour as a plant file holds, so that a failing seed
// becomes a plant a person can edit, run with --html and keep.
#pragma once

#include <string>

#include "tools/pbsim/chaos/chaos_plan.h"

namespace pbsim {

// The plant file of the plan, its ProfibusDrv.ini named "ProfibusDrv.ini"
// beside it (ChaosPlan::Ini). What a plant file cannot hold (layout changes,
// late replies for a while, late grants, the host's random output changes and
// commands, the plant's random inputs) is listed in comments at the top.
std::string ChaosPlantFile(const ChaosPlan& plan);

}  // namespace pbsim
