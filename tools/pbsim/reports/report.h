// The report of a run: text for a person, JSON for scripts. Both are made
// from the run alone (no wall-clock time), so a run in virtual time prints
// the same report every time.
#pragma once

#include <string>

#include "tools/pbsim/plant/check_command.h"
#include "tools/pbsim/plant/ini_layout.h"
#include "tools/pbsim/reports/run_record.h"

namespace pbsim {

// "pbsim: <plant> with <ini>, virtual time, ...": the report's first line,
// which a long run prints before it starts.
std::string HeaderLine(const RunRecord& run);
std::string TextReport(const RunRecord& run, bool with_header = true);
std::string JsonReport(const RunRecord& run);
// A refused run as JSON: {"refused": true, "file", "line", "message", ...};
// file and line are null when the refusal is of no file or no line.
// With warnings, also the warning pass that made it (--strict).
std::string JsonError(const std::string& file, int line, int column, const std::string& message,
                      const std::vector<Warning>* warnings = nullptr);
// pbsim --check-ini --json: the slaves as the driver loads them, the refusal
// (null when it loads) and the warnings.
std::string JsonIniCheck(const IniLayout& layout, const std::string& file, uint16_t first_station,
                         uint16_t last_station, const std::vector<Warning>& warnings);
// pbsim --check --json: the warnings and the refusal ("result": "clean",
// "warnings" or "refused").
std::string CheckJson(const PlantCheck& check);
// The expectations that failed, one per line; empty when all held.
std::string FailedList(const RunRecord& run);

// Pieces shared with the live view.
std::string FormatPointRow(const PointRow& row);
std::string MaskStations(uint16_t mask);  // "1 2 5" or "none"

}  // namespace pbsim
