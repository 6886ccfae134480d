// The plant-file reader of pbsim over arbitrary TOML. A file is either read
// or refused with a message; nothing else may happen, and a plant that is
// read keeps its values inside the ranges the tool relies on.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tests/fuzz/support/check.h"
#include "tools/pbsim/plant/plant.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  pbsim::PlantError error;
  auto plant = pbsim::ReadPlantText(text, "/fuzz/plant.toml", "plant.toml", error);
  if (!plant) {
    PB_FUZZ_CHECK(!error.message.empty());
    return 0;
  }
  PB_FUZZ_CHECK(std::isfinite(plant->duration_s) && plant->duration_s >= 0.001 && plant->duration_s <= 86400.0);
  PB_FUZZ_CHECK(plant->host_cycle_ms >= 1 && plant->host_cycle_ms <= 1000);
  for (const pbsim::PlantInput& input : plant->inputs) PB_FUZZ_CHECK(std::isfinite(input.duty) && input.duty >= 0 && input.duty <= 1);
  for (const pbsim::PlantStation& station : plant->stations) PB_FUZZ_CHECK(station.plates.size() <= 32);
  return 0;
}
