// Which slave answers a host station number: the library walks its CC
// stations in INI order and the first whose StartPort_No and StartPort_No + 1
// cover the number decides, so a station that starts on a number another
// one covers is reached under its second number only, or not at all.
#pragma once

#include <string>
#include <vector>

#include "tools/pbsim/plant/plant_check.h"

namespace pbsim {

// Index into CheckedPlant::slaves of the CC station that answers station
// number s, -1 when none covers it.
int AnsweringStation(const CheckedPlant& c, int s);

// One line per station number that a CC station covers but another answers:
// "station number 2: answered by station 1 (SLAVE1, StartPort_No 1), which
// covers 1 and 2; station 2 (SLAVE2, StartPort_No 2) is not reached under it".
std::vector<std::string> OverlapNotes(const CheckedPlant& c);

// "station 1 (SLAVE1, StartPort_No 1)"
std::string StationName(const IniSlave& s);

}  // namespace pbsim
