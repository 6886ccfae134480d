#include "tools/pbsim/reports/explain_options.h"

#include "tools/pbsim/system/file_check.h"
#include "tools/pbsim/reports/html_report.h"
#include "tools/pbsim/reports/junit_report.h"
#include "tools/pbsim/reports/trace_events.h"

namespace pbsim {

namespace {

std::string WriteFile(const std::string& file, const std::string& content, const char* what) {
  if (auto reason = WriteWholeFile(file, content))
    return std::string("cannot write the ") + what + " to " + file + ": " + *reason;
  return "";
}

}  // namespace

void AddExplainOptions(CLI::App& app, ExplainOptions& options) {
  app.add_option("--sample", options.sample,
                 "sample these points over the run (e.g. 1.1.ai0 4.0.ao0): inputs as the host reads them, outputs as "
                 "the simulated plate has them")
      ->type_name("POINT");
  CLI::Option* sample = app.get_option("--sample");
  app.add_option("--every", options.every_ms, "with --sample: sample every MS milliseconds (default: every host cycle)")
      ->check(CLI::Range(1, static_cast<int>(sample_every_ms_max)))
      ->needs(sample)
      ->type_name("MS");
  app.add_option("--csv", options.csv_file, "write the samples to FILE as columns (t_ms, then one per point)")
      ->type_name("FILE");
  app.add_option("--html", options.html_file,
                 "write a visual report of the run to FILE: one self-contained page with the timeline, the stations' "
                 "states and cycle times, the output latencies and a trend chart per point")
      ->type_name("FILE");
  app.add_option("--timeline", options.timeline_file,
                 "write the run to FILE as Chrome trace events (Perfetto, chrome://tracing)")
      ->type_name("FILE");
  app.add_option("--junit", options.junit_file,
                 "write the expectations to FILE as JUnit XML: a test case each, failed ones with what was seen")
      ->type_name("FILE");
}

std::string CheckOutputFiles(const ExplainOptions& explain, const std::string& trace_file) {
  const std::pair<const char*, const std::string*> files[] = {{"--trace", &trace_file},
                                                              {"--csv", &explain.csv_file},
                                                              {"--html", &explain.html_file},
                                                              {"--timeline", &explain.timeline_file},
                                                              {"--junit", &explain.junit_file}};
  for (const auto& [option, file] : files) {
    if (file->empty()) continue;
    if (auto reason = UnwritableReason(*file)) return std::string(option) + ": cannot write " + *file + ": " + *reason;
  }
  return "";
}

std::string PrepareExplain(const ExplainOptions& explain, const CheckedPlant& plant, RunOptions& run) {
  std::vector<PointRef> points;
  for (const std::string& text : explain.sample) {
    auto point = ParsePointRef(text);
    if (!point)
      return "--sample: \"" + text + "\" is not a point; write station.plate.kindN with kind ai, di, ao or do "
             "(e.g. 1.0.ai3)";
    if (auto problem = SampleProblem(plant, *point)) return "--sample: " + *problem;
    points.push_back(*point);
  }
  for (const PlantRecord& record : plant.plant.records)
    if (auto problem = SampleProblem(plant, record.point))
      return PlantError{plant.plant.file, record.line, 0, "[[record]] " + *problem}.Text();
  if (!explain.csv_file.empty() && points.empty() && plant.plant.records.empty())
    return "--csv: no points to sample; name them with --sample or [[record]] tables";
  run.samples = SampleRequests(plant, points, explain.every_ms, !explain.html_file.empty());
  run.keep_requests = !explain.timeline_file.empty();
  return "";
}

std::string WriteExplainFiles(const ExplainOptions& explain, const RunRecord& run) {
  if (!explain.csv_file.empty()) {
    std::vector<SampleSeries> asked;
    for (const SampleSeries& s : run.samples)
      if (!s.scenario) asked.push_back(s);
    if (auto error = WriteFile(explain.csv_file, SamplesCsv(asked), "samples"); !error.empty()) return error;
  }
  if (!explain.html_file.empty())
    if (auto error = WriteFile(explain.html_file, HtmlReport(run), "visual report"); !error.empty()) return error;
  if (!explain.timeline_file.empty())
    if (auto error = WriteFile(explain.timeline_file, TraceEvents(run), "timeline"); !error.empty()) return error;
  if (!explain.junit_file.empty())
    if (auto error = WriteFile(explain.junit_file, JunitReport(run), "expectations as JUnit XML"); !error.empty())
      return error;
  return "";
}

}  // namespace pbsim
