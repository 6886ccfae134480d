#include "tools/pbsim/chaos/chaos_main.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/pbsim/chaos/chaos_jobs.h"
#include "tools/pbsim/chaos/chaos_plan.h"
#include "tools/pbsim/chaos/chaos_plant_file.h"
#include "tools/pbsim/chaos/chaos_run.h"
#include "tools/pbsim/driver/driver.h"
#include "tools/pbsim/plant/plant.h"
#include "tools/pbsim/reports/text.h"
#include "tools/pbsim/system/file_check.h"

namespace pbsim {

namespace {

constexpr int exit_passed = 0;
constexpr int exit_failed = 1;
constexpr int exit_refused = 2;

[[noreturn]] void Exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);  // the driver's threads never end
}

bool ParseSeeds(const std::string& text, uint64_t& first, uint64_t& last) {
  try {
    const size_t dots = text.find("..");
    size_t used = 0;
    if (dots == std::string::npos) {
      first = last = std::stoull(text, &used);
      return used == text.size() && text[0] != '-';
    }
    const std::string a = text.substr(0, dots), b = text.substr(dots + 2);
    if (a.empty() || b.empty() || a[0] == '-' || b[0] == '-') return false;
    first = std::stoull(a, &used);
    if (used != a.size()) return false;
    last = std::stoull(b, &used);
    return used == b.size() && first <= last;
  } catch (const std::exception&) {
    return false;
  }
}

// A directory of its own for one run's ProfibusDrv.ini.
std::filesystem::path RunDirectory(uint64_t seed) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = ".";
  for (int n = 0;; ++n) {
    std::filesystem::path dir = base / Format("pbsim-chaos-%llu-%d-%d", static_cast<unsigned long long>(seed),
                                              static_cast<int>(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 100000), n);
    if (std::filesystem::create_directory(dir, error)) return dir;
    if (n > 1000) return {};
  }
}

// The seed's plant file and INI into dir, refused where they are there
// already unless force.
bool WriteChaosPlant(const ChaosPlan& plan, const std::filesystem::path& dir, bool force, std::string& problem) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    problem = "cannot write into " + dir.string() + ": " + error.message();
    return false;
  }
  const std::filesystem::path plant = dir / "plant.toml", ini = dir / "ProfibusDrv.ini";
  for (const std::filesystem::path& file : {plant, ini}) {
    if (!force && std::filesystem::exists(file, error)) {
      problem = file.string() + " is there already; --force replaces it";
      return false;
    }
  }
  for (const auto& [file, text] : {std::pair{plant, ChaosPlantFile(plan)}, std::pair{ini, plan.Ini()}}) {
    if (auto reason = WriteWholeFile(file, text)) {
      problem = "cannot write " + file.string() + ": " + *reason;
      return false;
    }
  }
  return true;
}

// A seed's plan; without interleaving its threads switch only where they sleep or wait.
ChaosPlan PlanOf(uint64_t seed, uint32_t duration_ms, bool interleave) {
  ChaosPlan plan = ExpandSeed(seed, duration_ms);
  if (!interleave) plan.interleaving.clear();
  return plan;
}

ChaosOutcome RunOne(uint64_t seed, uint32_t duration_ms, bool interleave, bool real_time, const std::string& library,
                    bool report, const std::string& trace) {
  ChaosOutcome outcome;
  const std::filesystem::path dir = RunDirectory(seed);
  if (dir.empty()) {
    outcome.error = "cannot make a directory for the run's ProfibusDrv.ini";
    return outcome;
  }
  ChaosOptions options;
  options.library = library;
  options.directory = dir.string();
  options.report = report;
  options.trace_file = trace;
  options.real_time = real_time;
  outcome = RunChaosSeed(PlanOf(seed, duration_ms, interleave), options);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return outcome;
}

// Asks the library itself, in this process, which never starts its workers.
bool CanInterleave(const std::string& library) {
  Driver driver;
  std::string error;
  if (!driver.Load(library, error)) return true;  // the children say why
  if (!driver.virtual_time || driver.PlatformInterleave == nullptr) return false;
  driver.PlatformUseVirtualTime(0);
  const bool on = driver.PlatformInterleave(1, 1024, 0) == 1;
  driver.PlatformInterleave(0, 0, 0);
  return on;
}

}  // namespace

int ChaosMain(int argc, char** argv, const char* program, const char* default_library) {
  CLI::App app{
      "pbsim chaos: seeded random plants and fault schedules against the driver, checked for safety after\n"
      "every host cycle and for liveness once the faults have healed. Each seed runs in a process of its own."};
  app.name("pbsim chaos");
  std::string seeds;
  double duration_s = 30;
  int jobs = std::max(1, std::min(4, static_cast<int>(std::thread::hardware_concurrency())));
  bool describe = false;
  bool no_interleave = false;
  bool real_time = false;
  std::string library = default_library;
  std::string trace;
  uint64_t replay = 0, run_seed = 0;
  auto* seeds_option = app.add_option("--seeds", seeds, "seeds to run: A..B, or one seed")->type_name("A..B");
  app.add_option("--duration", duration_s, "seconds of faults and host activity per seed (default 30); "
                                           "each run then goes on until its liveness bound")
      ->check(CLI::Range(1.0, 3600.0))
      ->type_name("SECONDS");
  app.add_option("--jobs", jobs, "seeds run at once (default: up to 4)")->check(CLI::Range(1, 256))->type_name("N");
  auto* describe_option =
      app.add_flag("--describe", describe, "with --seeds: print each seed's plant and fault schedule, run nothing");
    app.add_flag("--no-interleave", no_interleave,
               "run the driver's threads without preemption: they switch only where they sleep or wait (by "
               "default each seed also preempts them at points the seed chooses, until its faults heal)");
  app.add_flag("--real-time", real_time,
               "run on the driver's real threads and clock, several seeds at once (--jobs); the OS preempts them, "
               "and the time bounds are widened (twice, and a second more)");
  auto* replay_option =
      app.add_option("--replay-seed", replay, "run one seed in this process with the full report (same run as in --seeds)")
          ->type_name("SEED");
  auto* trace_option =
      app.add_option("--trace", trace, "with --replay-seed: write every access to the card's ports to FILE")
          ->type_name("FILE");
  uint64_t write_seed = 0;
  std::string write_dir;
  bool force = false;
  auto* seed_option =
      app.add_option("--seed", write_seed, "with --write: the seed to write as a plant file")->type_name("SEED");
  auto* write_option = app.add_option("--write", write_dir,
                                      "with --seed: write the seed's plant (plant.toml) and its ProfibusDrv.ini into "
                                      "DIR, run nothing")
                           ->type_name("DIR");
  auto* force_option = app.add_flag("--force", force, "with --write: replace the files that are there");
  // Options that would do nothing are refused.
  seeds_option->excludes(replay_option)->excludes(seed_option);
  replay_option->excludes(seed_option);
  trace_option->needs(replay_option);
  describe_option->needs(seeds_option);
  seed_option->needs(write_option);
  write_option->needs(seed_option);
  force_option->needs(write_option);
  app.add_option("--library", library, "the driver library to load")->capture_default_str()->type_name("PATH");
  auto* run_option = app.add_option("--run-seed", run_seed, "run one seed and print its line (used for the children)");
  run_option->group("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? exit_passed : exit_refused;
  }
  const uint32_t duration_ms = DurationMs(duration_s);

  if (write_option->count() > 0) {
    std::string problem;
    if (!WriteChaosPlant(ExpandSeed(write_seed, duration_ms), write_dir, force, problem)) {
      std::fprintf(stderr, "pbsim chaos: %s\n", problem.c_str());
      return exit_refused;
    }
    std::printf("wrote %s and %s\n", (std::filesystem::path(write_dir) / "plant.toml").string().c_str(),
                (std::filesystem::path(write_dir) / "ProfibusDrv.ini").string().c_str());
    Exit(exit_passed);
  }

  if (run_option->count() > 0) {
    const ChaosOutcome outcome = RunOne(run_seed, duration_ms, !no_interleave, real_time, library, false, "");
    std::printf("%s\nvirtual_ms %u\n", ChaosLine(run_seed, outcome).c_str(), outcome.end_ms);
    Exit(outcome.Passed() ? exit_passed : exit_failed);
  }
  if (replay_option->count() > 0) {
    const ChaosOutcome outcome = RunOne(replay, duration_ms, !no_interleave, real_time, library, true, trace);
    std::fputs(outcome.report.c_str(), stdout);
    std::printf("%s\n", ChaosLine(replay, outcome).c_str());
    Exit(outcome.Passed() ? exit_passed : exit_failed);
  }
  uint64_t first = 0, last = 0;
  if (seeds_option->count() == 0) {
    std::fprintf(stderr,
                 "pbsim chaos: name the seeds: --seeds A..B (or one seed), --replay-seed SEED, or --seed SEED "
                 "--write DIR\n");
    return exit_refused;
  }
  if (!ParseSeeds(seeds, first, last)) {
    std::fprintf(stderr, "pbsim chaos: --seeds wants A..B or one seed (got \"%s\")\n", seeds.c_str());
    return exit_refused;
  }
  if (describe) {
    for (uint64_t s = first;; ++s) {
      std::fputs(PlanOf(s, duration_ms, !no_interleave).Describe().c_str(), stdout);
      if (s == last) break;
      std::fputs("\n", stdout);
    }
    Exit(exit_passed);
  }
  if (!ChaosJobsSupported()) {
    std::fprintf(stderr, "pbsim chaos: this build cannot start child processes; use --replay-seed\n");
    return exit_refused;
  }
  // A library without the interleaving hooks, without virtual time (the
  // board's) or built without preemption points cannot interleave.
  if (!no_interleave && !real_time && !CanInterleave(library)) {
    std::fprintf(stderr, "pbsim chaos: %s cannot interleave (no PlatformInterleave, no virtual time, or no preemption "
                 "points): the seeds run without\n", library.c_str());
    no_interleave = true;
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> arguments{"chaos", "--library", library, "--duration", Format("%g", duration_s)};
  if (no_interleave) arguments.push_back("--no-interleave");
  if (real_time) arguments.push_back("--real-time");
  const std::vector<ChaosJobResult> results = RunChaosJobs(SelfProgram(program), arguments, first, last, jobs);
  int passed = 0, failed = 0;
  uint64_t virtual_ms = 0;
  for (const ChaosJobResult& r : results) {
    virtual_ms += r.virtual_ms;
    if (r.passed) {
      ++passed;
    } else {
      ++failed;
      std::printf("%s\n", r.line.c_str());
    }
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fprintf(stderr, "pbsim chaos: seeds %llu..%llu, %.2f virtual hours in %.1f s wall time, %d jobs\n",
               static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
               static_cast<double>(virtual_ms) / 3.6e6, wall_s, jobs);
  Exit(failed == 0 ? exit_passed : exit_failed);
}

}  // namespace pbsim

