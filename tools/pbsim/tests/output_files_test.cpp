// The files a run is to write are checked before the run: a slip in a path
// costs no run, and checking changes nothing on the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tools/pbsim/reports/explain_options.h"
#include "tools/pbsim/system/file_check.h"

namespace pbsim {
namespace {

class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pbsim_output_files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sub");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string At(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(OutputFiles, EachOptionsFileIsCheckedBeforeTheRun) {
  const std::string missing = At("missing/out.txt");
  const struct {
    const char* option;
    void (*set)(ExplainOptions&, std::string&, const std::string&);
  } options[] = {
      {"--trace", [](ExplainOptions&, std::string& trace, const std::string& f) { trace = f; }},
      {"--csv", [](ExplainOptions& e, std::string&, const std::string& f) { e.csv_file = f; }},
      {"--html", [](ExplainOptions& e, std::string&, const std::string& f) { e.html_file = f; }},
      {"--timeline", [](ExplainOptions& e, std::string&, const std::string& f) { e.timeline_file = f; }},
      {"--junit", [](ExplainOptions& e, std::string&, const std::string& f) { e.junit_file = f; }},
  };
  for (const auto& o : options) {
    SCOPED_TRACE(o.option);
    const struct {
      std::string file;
      std::string problem;  // empty: writable
    } cases[] = {
        {missing, std::string(o.option) + ": cannot write " + missing + ": no such directory: " + At("missing")},
        {At("sub"), std::string(o.option) + ": cannot write " + At("sub") + ": is a directory"},
        {At("sub/new.txt"), ""},
    };
    for (const auto& c : cases) {
      ExplainOptions explain;
      std::string trace;
      o.set(explain, trace, c.file);
      EXPECT_EQ(CheckOutputFiles(explain, trace), c.problem) << c.file;
    }
  }
  // Checked, not written: a new file is not left behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "sub/new.txt"));
}

TEST_F(OutputFiles, AFileThereIsKeptAsItIs) {
  { std::ofstream(At("kept.txt")) << "an earlier run's report\n"; }
  EXPECT_EQ(UnwritableReason(At("kept.txt")), std::nullopt);
  std::ifstream in(At("kept.txt"));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "an earlier run's report");
}

TEST_F(OutputFiles, ADeviceIsWritable) {
#ifndef _WIN32
  EXPECT_EQ(UnwritableReason("/dev/null"), std::nullopt);
#endif
}

}  // namespace
}  // namespace pbsim
