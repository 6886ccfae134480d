// Simulation speed: the largest plant (examples/largest_plant.toml, a card
// filled with thirteen 32-plate stations and four plate slaves) run by the
// plant tool in virtual time, as plant seconds per wall-clock second. Its
// peer is real time itself: the counter plant_s_per_wall_s is the ratio.
//
// The driver's threads never end and it is loaded once per process, so the
// benchmark is one run of PB_SIM_SECONDS plant seconds (default 600).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/pbsim/plant/ini_layout.h"
#include "tools/pbsim/plant/plant.h"
#include "tools/pbsim/plant/plant_check.h"
#include "tools/pbsim/host/run.h"

namespace {

double PlantSeconds() {
  const char* text = std::getenv("PB_SIM_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 600.0;
  return seconds > 0 ? seconds : 600.0;
}

void BM_LargestPlantVirtualTime(benchmark::State& state) {
  pbsim::PlantError error;
  auto plant = pbsim::ReadPlantFile(PB_LARGEST_PLANT, "largest plant", error);
  if (!plant) {
    state.SkipWithError(error.Text().c_str());
    return;
  }
  pbsim::CheckedPlant checked;
  checked.plant = std::move(*plant);
  checked.ini = pbsim::ReadIniLayout(checked.plant.ini_path, checked.plant.first_station, checked.plant.last_station);
  if (auto mismatch = pbsim::CheckPlant(checked)) {
    state.SkipWithError(mismatch->Text().c_str());
    return;
  }
  pbsim::RunOptions options;
  options.library = PB_DRIVER_LIBRARY;
  options.duration_s = PlantSeconds();
  pbsim::RunRecord result;
  for (auto _ : state) {
    std::string run_error;
    const auto start = std::chrono::steady_clock::now();
    if (!pbsim::RunPlant(checked, options, result, run_error)) {
      state.SkipWithError(run_error.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["plant_s"] = result.end_ms / 1000.0;
  state.counters["plant_s_per_wall_s"] = result.Speed();
  state.counters["expectations_held"] = result.AllHeld() ? 1 : 0;
}
// One iteration: a second run in the same process would find the driver
// already started.
BENCHMARK(BM_LargestPlantVirtualTime)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
