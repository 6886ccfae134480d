// pbsim: a host runtime for the driver library, running it against a
// simulated plant, in virtual time (as fast as it goes) or in real time.
//
// Exit codes: 0 every expectation held; 1 some failed; 2 the plant, its INI
// or the library was refused, or the command line was wrong.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/pbsim/default_plant.h"
#include "tools/pbsim/ini_layout.h"
#include "tools/pbsim/plant.h"
#include "tools/pbsim/plant_check.h"
#include "tools/pbsim/report.h"
#include "tools/pbsim/run.h"

#ifndef PBSIM_DEFAULT_LIBRARY
#define PBSIM_DEFAULT_LIBRARY "libProfibusDrv.so"
#endif

namespace {

constexpr int exit_held = 0;
constexpr int exit_failed = 1;
constexpr int exit_refused = 2;

// The driver's threads run until the process ends; nothing is torn down.
[[noreturn]] void Exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void Refuse(const std::string& message) {
  std::fprintf(stderr, "pbsim: %s\n", message.c_str());
  Exit(exit_refused);
}

// A directory of its own for the default plant's two files.
std::filesystem::path TemporaryDirectory() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "pbsim-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Refuse("cannot make a temporary directory in " + base.string());
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "pbsim: runs the ProfibusDrv driver library against a simulated plant.\n"
      "Without --plant it runs the embedded default plant."};
  std::string plant_file;
  std::string library = PBSIM_DEFAULT_LIBRARY;
  std::string write_default;
  double duration_s = 0;
  bool real_time = false;
  bool json = false;
  uint64_t seed = 1;
  app.add_option("--plant", plant_file, "plant file (TOML)");
  app.add_option("--duration", duration_s, "seconds to run (default: the plant's duration_s)")
      ->check(CLI::PositiveNumber);
  app.add_flag("--real-time", real_time, "run in real time with a live status table (default: virtual time)");
  app.add_flag("--json", json, "print the report as JSON");
  app.add_option("--seed", seed, "seed of the random input values (default 1)");
  std::string trace_file;
  app.add_option("--trace", trace_file, "write every access to the master card's ports (tick, port, value) to FILE");
  app.add_option("--library", library, "the driver library to load")->capture_default_str();
  app.add_option("--write-default", write_default,
                 "write the default plant (plant.toml, ProfibusDrv.ini) into this directory and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? exit_held : exit_refused;
  }

  if (!write_default.empty()) {
    std::error_code error;
    std::filesystem::create_directories(write_default, error);
    if (!pbsim::WriteDefaultPlant(write_default)) Refuse("cannot write the default plant into " + write_default);
    std::printf("wrote %s and %s\n", (std::filesystem::path(write_default) / "plant.toml").c_str(),
                (std::filesystem::path(write_default) / "ProfibusDrv.ini").c_str());
    Exit(exit_held);
  }

  std::filesystem::path plant_path = plant_file;
  std::string display = plant_file;
  std::filesystem::path temporary;
  if (plant_file.empty()) {
    temporary = TemporaryDirectory();
    if (!pbsim::WriteDefaultPlant(temporary)) Refuse("cannot write the default plant into " + temporary.string());
    plant_path = temporary / "plant.toml";
    display = "default plant";
  } else if (!std::filesystem::is_regular_file(plant_path)) {
    Refuse(plant_file + ": no such plant file");
  }
  auto remove_temporary = [&] {
    std::error_code ignored;
    if (!temporary.empty()) std::filesystem::remove_all(temporary, ignored);
  };

  pbsim::PlantError error;
  auto plant = pbsim::ReadPlantFile(plant_path, display, error);
  if (!plant) {
    remove_temporary();
    Refuse(error.Text());
  }
  auto at_ini = [&](const std::string& message) {
    remove_temporary();
    Refuse(pbsim::PlantError{display, plant->ini_line, 0, message}.Text());
  };
  if (plant->ini_path.filename() != "ProfibusDrv.ini")
    at_ini("ini \"" + plant->ini_name + "\": the driver reads its configuration from a file named ProfibusDrv.ini");
  if (!std::filesystem::is_regular_file(plant->ini_path))
    at_ini("ini \"" + plant->ini_name + "\": no such file (" + plant->ini_display + ")");

  pbsim::CheckedPlant checked;
  checked.plant = std::move(*plant);
  checked.ini = pbsim::ReadIniLayout(checked.plant.ini_path, checked.plant.first_station, checked.plant.last_station);
  if (auto mismatch = pbsim::CheckPlant(checked)) {
    remove_temporary();
    Refuse(mismatch->Text());
  }

  pbsim::RunOptions options;
  options.library = library;
  options.real_time = real_time;
  if (duration_s > 0) options.duration_s = duration_s;
  options.seed = seed;
  options.live_view = real_time && !json && isatty(STDOUT_FILENO) == 1;
  options.trace_file = trace_file;
  pbsim::RunResult result;
  std::string run_error;
  const bool ran = pbsim::RunPlant(checked, options, result, run_error);
  remove_temporary();
  if (!ran) Refuse(run_error);

  if (json) {
    std::fputs(pbsim::JsonReport(result).c_str(), stdout);
    std::fputs(pbsim::FailedList(result).c_str(), stderr);
  } else {
    std::fputs(pbsim::TextReport(result).c_str(), stdout);
  }
  Exit(result.AllHeld() ? exit_held : exit_failed);
}
