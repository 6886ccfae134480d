#include "tools/pbsim/host/run.h"

#include <algorithm>
#include <chrono>

#include "tools/pbsim/host/runner.h"

namespace pbsim {

double RunRecord::Speed() const { return wall_s > 0 ? end_ms / 1000.0 / wall_s : 0; }

bool RunRecord::AllHeld() const {
  return std::all_of(expectations.begin(), expectations.end(),
                     [](const ExpectationOutcome& e) { return e.held || !e.reached; });
}

bool RunPlant(const CheckedPlant& c, const RunOptions& options, RunRecord& r, std::string& error) {
  // The driver's threads never end, so the library and the hardware they
  // reach stay in place until the process exits.
  auto* driver = new Driver;
  if (!driver->Load(options.library, error)) return false;
  if (!options.real_time && !driver->virtual_time) {
    error = "the driver library " + options.library + " has no virtual time (a build for the board): run it with --real-time";
    return false;
  }
  auto* hardware = new Hardware(c, driver->PlatformTickCount, !options.trace_file.empty(), !options.real_time,
                                driver->PlatformWatchTicks);
  r.plant = c.plant.file;
  r.ini = c.plant.ini_display;
  r.real_time = options.real_time;
  const double seconds = options.duration_s.value_or(c.plant.duration_s);
  r.duration_ms = DurationMs(seconds);
  r.host_cycle_ms = c.plant.host_cycle_ms;
  r.seed = options.seed;
  if (options.started) options.started(r);
  auto* runner = new host_run::Runner(c, options, *driver, *hardware, r);
  const auto wall_start = std::chrono::steady_clock::now();
  if (!runner->Start(error)) return false;
  runner->Loop();
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  if (!options.trace_file.empty())
    WritePortTrace(hardware->Card(), "pbsim port trace of the master card", options.trace_file, r.trace_error);
  return true;
}

}  // namespace pbsim
