// A plant of plate slaves behind the simulated master card, configured
// through a ProfibusDrv.ini of its own: what the end-to-end tests start the
// driver on. The slaves are attached at the offsets the INI gives them (the
// running sums of Read_Area and Write_Area, in section order).
#pragma once

#include <string>
#include <vector>

#include "support/plant_fixture.h"

namespace pb::test {

inline std::string PlantIni(const std::vector<PlateSlaveSection>& sections, const PlantOptions& options) {
  std::string ini = ConfigIniSection(sections.size(), options);
  for (size_t n = 0; n < sections.size(); ++n) ini += PlateSlaveIniSection(n + 1, sections[n]);
  return ini;
}

class PlatePlant : public PlantFixture {
 public:
  PlatePlant(const std::vector<PlateSlaveSection>& sections, PlantOptions options = {})
      : PlantFixture(PlantIni(sections, options), options) {
    AttachPlateSlaves(sections, 0, 0);
    MapPorts();
  }
};

}  // namespace pb::test
