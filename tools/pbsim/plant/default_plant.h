// The plant that runs when no plant file is given: two CC stations with
// several plate types and three plate slaves, with a short scenario.
#pragma once

#include <filesystem>
#include <string>

namespace pbsim {

extern const char* const default_plant_toml;
extern const char* const default_plant_ini;

// Writes plant.toml and ProfibusDrv.ini into directory, which must exist.
// False when it cannot, with the operating system's reason.
bool WriteDefaultPlant(const std::filesystem::path& directory, std::string& error);

}  // namespace pbsim
