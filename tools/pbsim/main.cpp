// pbsim: a host runtime for the driver library, running it against a
// simulated plant, in virtual time (as fast as it goes) or in real time.
//
// Exit codes: 0 every expectation held (or was not reached in a shortened
// run); 1 some failed (--check: warnings); 2 the plant, its INI or the
// library was refused, an output file cannot be written, the command line
// was wrong, or --strict met a warning; 130 Ctrl-C. A reader that stops
// reading (pbsim | head) changes none of them.
#include <CLI/CLI.hpp>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "tools/pbsim/chaos/chaos_main.h"
#include "tools/pbsim/host/run.h"
#include "tools/pbsim/plant/check_command.h"
#include "tools/pbsim/plant/default_plant.h"
#include "tools/pbsim/plant/ini_check.h"
#include "tools/pbsim/plant/ini_layout.h"
#include "tools/pbsim/plant/plant.h"
#include "tools/pbsim/plant/warnings.h"
#include "tools/pbsim/reports/explain_options.h"
#include "tools/pbsim/reports/report.h"
#include "tools/pbsim/reports/text.h"
#include "tools/pbsim/system/file_check.h"
#include "tools/pbsim/system/host_system.h"
#include "tools/pbsim/views/progress.h"

#ifndef PBSIM_DEFAULT_LIBRARY
#define PBSIM_DEFAULT_LIBRARY "libProfibusDrv.so"
#endif
#ifndef PBSIM_VERSION  // the project's version, given by the build
#define PBSIM_VERSION "unknown"
#endif

namespace {

constexpr int exit_held = 0;
constexpr int exit_failed = 1;
constexpr int exit_refused = 2;
constexpr int exit_interrupted = 130;  // as a shell reports a run ended by SIGINT

// Set by Ctrl-C: the run ends after its current host cycle and reports.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The driver's threads run until the process ends; nothing is torn down.
[[noreturn]] void Exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// With --json a refusal is also a JSON object on stdout, for scripts.
bool json_errors = false;

[[noreturn]] void RefuseAt(const pbsim::PlantError& error, const std::vector<pbsim::Warning>* warnings = nullptr) {
  std::fprintf(stderr, "pbsim: %s\n", error.file.empty() ? error.message.c_str() : error.Text().c_str());
  if (json_errors)
    std::fputs(pbsim::JsonError(error.file, error.line, error.column, error.message, warnings).c_str(), stdout);
  Exit(exit_refused);
}

[[noreturn]] void Refuse(const std::string& message) { RefuseAt(pbsim::PlantError{"", 0, 0, message}); }

void PrintWarnings(const std::vector<pbsim::Warning>& warnings, std::FILE* to) {
  for (const std::string& line : pbsim::WarningLines(warnings)) std::fprintf(to, "pbsim: %s\n", line.c_str());
}

// A directory of its own for the default plant's two files.
std::filesystem::path TemporaryDirectory() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string made = pbsim::MakeTemporaryDirectory(base.string());
  if (made.empty()) Refuse("cannot make a temporary directory in " + base.string());
  return made;
}

// Seconds within the bounds a plant file has for duration_s; not a number,
// an infinity or a value out of them is refused rather than cut.
std::string CheckDuration(const std::string& text) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  auto [last, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc{} || last != end || !std::isfinite(seconds))
    return "must be a number of seconds, not \"" + text + "\"";
  if (!(seconds >= pbsim::duration_s_min && seconds <= pbsim::duration_s_max))
    return text + " is out of range: a run lasts 0.001 to 86400 seconds";
  return "";
}

// A seed is a decimal number of 0 to 2^64 - 1; a sign, an exponent or more
// digits would otherwise wrap or saturate to some other seed.
std::string CheckSeed(const std::string& text) {
  uint64_t seed = 0;
  const char* end = text.data() + text.size();
  auto [last, error] = std::from_chars(text.data(), end, seed);
  if (text.empty() || error != std::errc{} || last != end)
    return "must be a whole number from 0 to 18446744073709551615, not \"" + text + "\"";
  return "";
}

// The default plant into directory, which is made when it is not there;
// plant.toml and ProfibusDrv.ini already there are kept unless force.
[[noreturn]] void WriteDefault(const std::filesystem::path& directory, bool force) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  const std::string into = "cannot write the default plant into " + directory.string() + ": ";
  if (error) Refuse(into + error.message());
  for (const char* name : {"plant.toml", "ProfibusDrv.ini"})
    if (!force && std::filesystem::exists(directory / name, error))
      Refuse(into + (directory / name).string() + " is there already; --force replaces it");
  std::string reason;
  if (!pbsim::WriteDefaultPlant(directory, reason)) Refuse(into + reason);
  std::printf("wrote %s and %s\n", (directory / "plant.toml").string().c_str(),
              (directory / "ProfibusDrv.ini").string().c_str());
  Exit(exit_held);
}

// pbsim --check-ini FILE [--plant FILE]: the INI as the driver loads it.
[[noreturn]] void CheckIni(const std::string& ini, const std::string& plant_file, bool json, bool strict) {
  if (auto reason = pbsim::UnreadableReason(ini)) RefuseAt({ini, 0, 0, *reason});
  // The host's station range: the plant's when one is named, else the default.
  uint16_t first = 1, last = 15;
  if (!plant_file.empty()) {
    if (auto reason = pbsim::UnreadableReason(plant_file)) RefuseAt({plant_file, 0, 0, *reason});
    pbsim::PlantError error;
    auto plant = pbsim::ReadPlantFile(plant_file, plant_file, error);
    if (!plant) RefuseAt(error);
    first = plant->first_station;
    last = plant->last_station;
  }
  const pbsim::IniLayout layout = pbsim::ReadIniLayout(ini, first, last);
  const std::vector<pbsim::Warning> warnings = pbsim::IniWarnings(layout, ini, ini);
  if (json)
    std::fputs(pbsim::JsonIniCheck(layout, ini, first, last, warnings).c_str(), stdout);
  else
    std::fputs(pbsim::IniCheckText(layout, ini, first, last, warnings).c_str(), stdout);
  Exit(layout.refusal || (strict && !warnings.empty()) ? exit_refused : exit_held);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that stops early (pbsim | head) makes the writes fail, not the
  // process end: the exit code stays the run's, however long its report.
  pbsim::KeepRunningWithoutReader();
  if (argc > 1 && std::string(argv[1]) == "chaos") return pbsim::ChaosMain(argc - 1, argv + 1, argv[0], PBSIM_DEFAULT_LIBRARY);
  CLI::App app{
      "pbsim: runs the ProfibusDrv driver library against a simulated plant.\n"
      "Without --plant it runs the embedded default plant.\n"
      "pbsim chaos --help: random plants and fault schedules over many seeds."};
  app.set_version_flag("--version", "pbsim " PBSIM_VERSION);
  std::string plant_file;
  std::string library = PBSIM_DEFAULT_LIBRARY;
  std::string write_default;
  std::string duration_text;
  bool real_time = false;
  bool json = false;
  std::string seed_text = "1";
  CLI::Option* plant_option = app.add_option("--plant", plant_file, "plant file (TOML)")->type_name("FILE");
  app.add_option("--duration", duration_text, "seconds to run, 0.001 to 86400 (default: the plant's duration_s)")
      ->check(CLI::Validator(CheckDuration, ""))
      ->type_name("SECONDS");
  app.add_flag("--real-time", real_time, "run in real time with a live status table (default: virtual time)");
  app.add_flag("--json", json, "print the report as JSON");
  app.add_option("--seed", seed_text, "seed of the random input values (default 1)")
      ->check(CLI::Validator(CheckSeed, ""))
      ->type_name("N");
  std::string trace_file;
  app.add_option("--trace", trace_file, "write every access to the master card's ports (tick, port, value) to FILE")
      ->type_name("FILE");
  std::string check_ini;
  CLI::Option* check_ini_option =
      app.add_option("--check-ini", check_ini,
                     "print FILE's slaves as the driver loads them (host stations 1 to 15, or those of --plant), or "
                     "why it refuses it, with the warnings, and exit")
          ->type_name("FILE");
  bool check = false;
  app.add_flag("--check", check,
               "check the plant (--plant, or the default plant) and its INI without running it: print every warning, "
               "then exit 0 (none), 1 (warnings) or 2 (refused)")
      ->excludes(check_ini_option);
  bool strict = false;
  app.add_flag("--strict", strict, "treat warnings as errors (exit 2)");
  app.add_option("--library", library, "the driver library to load")->capture_default_str()->type_name("PATH");
  CLI::Option* write_default_option =
      app.add_option("--write-default", write_default,
                     "write the default plant (plant.toml, ProfibusDrv.ini) into DIR and exit; files there are kept "
                     "unless --force")
          ->type_name("DIR");
  bool force = false;
  app.add_flag("--force", force, "with --write-default: replace plant.toml and ProfibusDrv.ini")
      ->needs(write_default_option);
  uint32_t stale_after = 50;
  app.add_option("--stale-after", stale_after,
                 "mark inputs stale (report, --html, live view) once they have not been refreshed for more than N "
                 "host cycles while the driver still answers result 0 (default 50)")
      ->check(CLI::Range(1, 1000000))
      ->type_name("N");
  pbsim::ExplainOptions explain;
  pbsim::AddExplainOptions(app, explain);
  for (int i = 1; i < argc; ++i) json_errors = json_errors || std::string(argv[i]) == "--json";
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    if (code != 0 && json_errors) std::fputs(pbsim::JsonError("", 0, 0, e.what()).c_str(), stdout);
    return code == 0 ? exit_held : exit_refused;
  }

  // An empty --plant names no file; running the default plant instead
  // would answer a question that was not asked.
  if (plant_option->count() > 0 && plant_file.empty()) Refuse("--plant: the file name is empty");
  uint64_t seed = 1;
  std::from_chars(seed_text.data(), seed_text.data() + seed_text.size(), seed);
  double duration_s = 0;
  if (!duration_text.empty())
    std::from_chars(duration_text.data(), duration_text.data() + duration_text.size(), duration_s);

  if (!write_default.empty()) WriteDefault(write_default, force);
  if (!check_ini.empty()) CheckIni(check_ini, plant_file, json, strict);

  std::filesystem::path plant_path = plant_file;
  std::string display = plant_file;
  std::filesystem::path temporary;
  if (plant_file.empty()) {
    temporary = TemporaryDirectory();
    std::string reason;
    if (!pbsim::WriteDefaultPlant(temporary, reason))
      Refuse("cannot write the default plant into " + temporary.string() + ": " + reason);
    plant_path = temporary / "plant.toml";
    display = "default plant";
  }
  auto remove_temporary = [&] {
    std::error_code ignored;
    if (!temporary.empty()) std::filesystem::remove_all(temporary, ignored);
  };

  if (check) {
    const pbsim::PlantCheck checked = pbsim::CheckPlantFile(plant_path, display, false);
    remove_temporary();
    std::fputs((json ? pbsim::CheckJson(checked) : pbsim::CheckText(checked)).c_str(), stdout);
    Exit(pbsim::CheckExitCode(checked));
  }

  // The plant, its INI and the warning pass, before the run; --strict ends it here.
  pbsim::PlantCheck opened = pbsim::CheckPlantFile(plant_path, display, true);
  const pbsim::CheckedPlant& checked = opened.checked;
  std::vector<pbsim::Warning>& warnings = opened.warnings;
  PrintWarnings(warnings, stderr);
  if (opened.refusal) {
    remove_temporary();
    RefuseAt(*opened.refusal, &warnings);
  }
  if (strict && !warnings.empty()) {
    remove_temporary();
    const std::string message = std::to_string(warnings.size()) + (warnings.size() == 1 ? " warning" : " warnings") +
                                ", and --strict makes warnings errors";
    std::fprintf(stderr, "pbsim: %s\n", message.c_str());
    if (json_errors) std::fputs(pbsim::JsonError("", 0, 0, message, &warnings).c_str(), stdout);
    Exit(exit_refused);
  }
  // Every file the run is to write, before the run, so that a typing slip
  // costs no run.
  if (auto problem = pbsim::CheckOutputFiles(explain, trace_file); !problem.empty()) {
    remove_temporary();
    Refuse(problem);
  }

  pbsim::RunOptions options;
  options.library = library;
  options.real_time = real_time;
  if (duration_s > 0) options.duration_s = duration_s;
  options.seed = seed;
  // The live view draws on the terminal: standard output's, or standard
  // error's while standard output goes to a file.
  if (real_time && !json) options.live_view_to = pbsim::TerminalStream();
  options.live_view = options.live_view_to != nullptr;
  options.trace_file = trace_file;
  options.stale_after_cycles = stale_after;
  // The header line first, so that a long run shows what it is running.
  std::optional<pbsim::Progress> progress;
  options.started = [&](const pbsim::RunRecord& run) {
    if (!json) {
      std::fputs(pbsim::HeaderLine(run).c_str(), stdout);
      std::fflush(stdout);
    }
    if (!options.live_view && pbsim::StderrIsTerminal()) progress.emplace(run.duration_ms);
  };
  options.progress = [&](uint32_t t_ms) {
    if (progress) progress->Show(t_ms);
  };
  options.stop = &interrupted;
  pbsim::CatchInterrupt(interrupted);

  if (auto problem = pbsim::PrepareExplain(explain, checked, options); !problem.empty()) {
    remove_temporary();
    Refuse(problem);
  }
  pbsim::RunRecord result;
  std::string run_error;
  result.warnings = warnings;
  const bool ran = pbsim::RunPlant(checked, options, result, run_error);
  if (progress) progress->Clear();
  remove_temporary();
  if (!ran && result.init_result != 0 && checked.ini.refusal)
    RefuseAt({checked.plant.ini_display, checked.ini.refusal_line, 0,
              "InitIODB refused the configuration (result " + std::to_string(result.init_result) +
                  "): " + *checked.ini.refusal});
  if (!ran) Refuse(run_error);

  // The report first: a file that cannot be written after all (a full disk)
  // withholds nothing of it.
  if (json) {
    std::fputs(pbsim::JsonReport(result).c_str(), stdout);
    std::fputs(pbsim::FailedList(result).c_str(), stderr);
  } else {
    std::fputs(pbsim::TextReport(result, false).c_str(), stdout);
  }
  std::string problem = result.trace_error;
  if (problem.empty()) problem = pbsim::WriteExplainFiles(explain, result);
  if (!problem.empty()) {
    std::fprintf(stderr, "pbsim: %s\n", problem.c_str());
    Exit(exit_refused);
  }
  if (result.stopped) {
    std::fprintf(stderr, "pbsim: interrupted at %s; the report covers the run so far\n",
                 pbsim::FormatMs(result.end_ms).c_str());
    Exit(exit_interrupted);
  }
  Exit(result.AllHeld() ? exit_held : exit_failed);
}
