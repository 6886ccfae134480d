// A plant file checked without running it (pbsim --check): the plant read
// and matched against its INI, the INI's and the scenario's warnings, and
// the refusal, when there is one, of the plant or of InitIODB.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/pbsim/plant/plant_check.h"
#include "tools/pbsim/plant/warnings.h"

namespace pbsim {

struct PlantCheck {
  CheckedPlant checked;
  bool ini_read = false;  // the plant was read and its INI laid out
  std::vector<Warning> warnings;
  // Why the plant is refused: by the tool (it does not fit its INI, ...), or
  // by InitIODB when for_run is false.
  std::optional<PlantError> refusal;
};

// for_run: the checks a run makes before it starts; the configuration
// InitIODB will refuse is then left to the run, which reports InitIODB's
// own result.
PlantCheck CheckPlantFile(const std::filesystem::path& path, const std::string& display, bool for_run);

// pbsim --check: the warnings, then the refusal or the count. Exit codes:
// 0 no warning, 1 warnings, 2 refused. (CheckJson in reports/report.h.)
std::string CheckText(const PlantCheck& check);
int CheckExitCode(const PlantCheck& check);

}  // namespace pbsim
