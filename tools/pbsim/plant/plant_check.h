// A plant file matched against its ProfibusDrv.ini: every slave of the INI
// has its simulated hardware, and every simulated slave is one that the INI
// names, with the same counts.
#pragma once

#include <optional>
#include <vector>

#include "tools/pbsim/plant/ini_layout.h"
#include "tools/pbsim/plant/plant.h"

namespace pbsim {

struct SlaveMatch {
  IniSlave ini;
  int plate_slave = -1;  // index into Plant::plate_slaves
  int station = -1;      // index into Plant::stations
};

// The simulated point behind a host point address, found the way the
// library looks points up (plate slaves first, then the first station that
// covers the station number).
struct PointTarget {
  int slave = -1;  // index into CheckedPlant::slaves
  int plate = -1;  // position in the station's plate list; -1 for a plate slave
  int count = 0;   // points of that kind on the plate
};

struct CheckedPlant {
  Plant plant;
  IniLayout ini;
  std::vector<SlaveMatch> slaves;  // in INI section order

  std::optional<PointTarget> Resolve(const PointRef& point) const;
  const PlantStation* StationAt(int start_port) const;  // present or not
  int SlaveOfStation(int start_port) const;             // index into slaves, -1 when none
};

// Fills checked.slaves; an error when the plant does not fit the INI.
// A configuration that the library itself refuses is not an error here
// (checked.ini.refusal says why); the run reports it.
std::optional<PlantError> CheckPlant(CheckedPlant& checked);

// A plant file read, its INI laid out as the driver loads it, and the two
// checked against each other, as a host of the plant opens one; display_name
// is what messages call the file. The refusal when the file or its INI cannot
// be read or does not fit.
std::optional<PlantError> OpenPlant(const std::filesystem::path& path, const std::string& display_name,
                                    CheckedPlant& checked);

}  // namespace pbsim
