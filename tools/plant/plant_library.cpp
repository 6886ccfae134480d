// The C face of pbsim's plant parts: a plant file read and checked as pbsim
// reads it, and its simulated hardware built behind one port device.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "ProfibusDrvPlant.h"
#include "tools/pbsim/hardware/hardware.h"
#include "tools/pbsim/plant/plant_check.h"

struct PbPlant {
  pbsim::CheckedPlant checked;
  std::unique_ptr<pbsim::Hardware> hardware;
  PlatformPortDevice device{};
  std::string ini_directory;
};

namespace {

void Tell(char* error, size_t size, const std::string& message) {
  if (error != nullptr && size > 0) std::snprintf(error, size, "%s", message.c_str());
}

// Inputs with a constant value from 0 ms; a later entry for a point wins.
void SetConstantInputs(PbPlant& p) {
  for (const pbsim::PlantInput& in : p.checked.plant.inputs) {
    if (in.wave != pbsim::Wave::constant || in.start_ms != 0 || in.end_ms == 0) continue;
    if (auto target = p.checked.Resolve(in.point)) p.hardware->SetInput(*target, in.point.kind, in.point.index, in.value);
  }
}

PbPlant* Open(const char* plant_file, char* error, size_t error_size) {
  if (plant_file == nullptr || *plant_file == '\0') {
    Tell(error, error_size, "no plant file named");
    return nullptr;
  }
  auto p = std::make_unique<PbPlant>();
  if (auto refusal = pbsim::OpenPlant(plant_file, plant_file, p->checked)) {
    Tell(error, error_size, refusal->Text());
    return nullptr;
  }
  std::error_code ignored;
  std::filesystem::path directory = std::filesystem::absolute(p->checked.plant.ini_path, ignored).parent_path();
  p->ini_directory = (directory.empty() ? std::filesystem::path(".") : directory).string();
  p->hardware = std::make_unique<pbsim::Hardware>(p->checked, PlatformTickCount, false);
  p->device = p->hardware->Device();
  SetConstantInputs(*p);
  return p.release();
}

}  // namespace

extern "C" {

PROFIBUSDRVPLANT_API PbPlant* PbPlantOpen(const char* plant_file, char* error, size_t error_size) {
  try {
    return Open(plant_file, error, error_size);
  } catch (const std::exception& e) {
    Tell(error, error_size, std::string(plant_file) + ": " + e.what());
  } catch (...) {
    Tell(error, error_size, std::string(plant_file) + ": the plant could not be built");
  }
  return nullptr;
}

PROFIBUSDRVPLANT_API const PlatformPortDevice* PbPlantPortDevice(PbPlant* plant) {
  return plant != nullptr ? &plant->device : nullptr;
}

PROFIBUSDRVPLANT_API const char* PbPlantIniDirectory(const PbPlant* plant) {
  return plant != nullptr ? plant->ini_directory.c_str() : nullptr;
}

PROFIBUSDRVPLANT_API uint16_t PbPlantFirstStation(const PbPlant* plant) {
  return plant != nullptr ? plant->checked.plant.first_station : 0;
}

PROFIBUSDRVPLANT_API uint16_t PbPlantLastStation(const PbPlant* plant) {
  return plant != nullptr ? plant->checked.plant.last_station : 0;
}

PROFIBUSDRVPLANT_API int PbPlantOutput(const PbPlant* plant, const char* point, int32_t* value) {
  if (plant == nullptr || point == nullptr || value == nullptr) return 0;
  try {
    auto ref = pbsim::ParsePointRef(point);
    if (!ref || ref->IsInput()) return 0;
    auto target = plant->checked.Resolve(*ref);
    if (!target || ref->index >= target->count) return 0;
    auto output = plant->hardware->Output(*target, ref->kind, ref->index);
    if (!output) return 0;
    *value = static_cast<int32_t>(output->value);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
