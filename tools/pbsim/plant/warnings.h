// The warning pass: what in an INI or a plant file is legal but likely not
// what its author meant (inputs that read 0 forever, values cut to their
// field, defaults taken, sections the driver never reads, stations that
// share a number, faults and inputs outside the run).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/pbsim/plant/ini_layout.h"
#include "tools/pbsim/plant/plant_check.h"

namespace pbsim {

struct Warning {
  std::string file;  // as the user named it
  int line = 0;      // 0: the file as a whole
  std::string message;
  std::string Text() const;  // "file:line: warning: message"
};

// Of the INI at path as the driver loads it (layout); display is what the
// messages call the file.
std::vector<Warning> IniWarnings(const IniLayout& layout, const std::filesystem::path& path,
                                 const std::string& display);

// Of the plant's scenario for a run of duration_ms.
std::vector<Warning> PlantWarnings(const CheckedPlant& c, uint32_t duration_ms);

// The warnings as lines for a person (without "pbsim: " or a newline): of
// more than warnings_alike_max warnings alike (the same file and the same
// words but for the numbers) the first warnings_alike_shown, then one line
// with how many more there are (warning_summary.cpp).
std::vector<std::string> WarningLines(const std::vector<Warning>& warnings);
inline constexpr std::size_t warnings_alike_max = 20;
inline constexpr std::size_t warnings_alike_shown = 5;

}  // namespace pbsim
