#include "config/config_directory.h"

#include <string>

#if defined(_WIN32)
#include "platform/win32/windows_api.h"
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "api/ProfibusDrv.h"
#include "iodb/limits.h"
#include "platform/platform.h"
#include "tests/config/support/temp_dir.h"

namespace pb {
namespace {

using test::Backslashed;

// The test program's full path, with '/' separators.
std::string OwnExecutable() {
#if defined(_WIN32)
  wchar_t wide[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, wide, MAX_PATH);
  EXPECT_GT(length, 0u);
  char buffer[4 * MAX_PATH];
  // The length passed excludes the terminator, so the returned count does too and fits the string
  // constructor.
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(length), buffer, sizeof buffer, nullptr, nullptr);
  std::string name(buffer, bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
#else
  char buffer[config_path_bytes];
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  EXPECT_GT(length, 0);
  return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
#endif
}

std::string IniPath() {
  char path[config_path_bytes];
  // A failed composition becomes "(none)", which no composed path can equal, since those end in
  // the file name.
  return ComposeIniPath(path, sizeof path) ? std::string(path) : std::string("(none)");
}

// Whether the library can take this program's name at all: on Windows it
// reads the name into 79 wide characters, terminator included, and a longer
// one would be cut, so the directory stays unknown. The tests hold in a
// checkout of any depth.
bool NameFits() {
#if defined(_WIN32)
  wchar_t wide[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, wide, MAX_PATH);
  return length > 0 && length <= 78;
#else
  return true;
#endif
}

// What the library takes from this program's name: its directory with
// backslashes, or nothing when the name does not fit.
std::string CapturedDirectory() {
  if (!NameFits()) return "";
  const std::string executable = OwnExecutable();
  return Backslashed(executable.substr(0, executable.rfind('/')));
}
std::string CapturedIniPath() { return NameFits() ? CapturedDirectory() + "\\ProfibusDrv.ini" : "(none)"; }

TEST(ConfigDirectoryTest, CapturedAtAttachFromTheExecutable) {
  std::string executable = OwnExecutable();
  EXPECT_EQ(ConfigDirectory(), CapturedDirectory());
  EXPECT_EQ(IniPath(), CapturedIniPath());
  if (!NameFits()) {
    char cut[config_path_bytes];
    EXPECT_EQ(platform::ExecutableFileName(cut, sizeof cut), 0u);
    return;
  }

  char name[config_path_bytes];
  EXPECT_EQ(platform::ExecutableFileName(name, sizeof name), executable.size());
  EXPECT_EQ(name, Backslashed(executable));
  // A buffer too small for the name gives nothing rather than a cut name.
  EXPECT_EQ(platform::ExecutableFileName(name, executable.size()), 0u);
  EXPECT_STREQ(name, "");
}

TEST(ConfigDirectoryTest, DirectoryOfAnExecutableName) {
  const struct {
    const char* file_name;
    const char* directory;
    const char* ini_path;
  } cases[] = {
      {"\\opt\\plant\\host", "\\opt\\plant", "\\opt\\plant\\ProfibusDrv.ini"},
      {"\\Windows\\host.exe", "\\Windows", "\\Windows\\ProfibusDrv.ini"},
      {"\\host.exe", "", "\\ProfibusDrv.ini"},  // root folder
      {"host.exe", "host.exe", "host.exe\\ProfibusDrv.ini"},  // no backslash: kept whole
      {"", "", "\\ProfibusDrv.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    SetConfigDirectoryFromExecutable(c.file_name);
    EXPECT_STREQ(ConfigDirectory(), c.directory);
    EXPECT_EQ(IniPath(), c.ini_path);
  }
}

TEST(ConfigDirectoryTest, SetDirectoryUsesBackslashes) {
  PlatformSetConfigDirectory("/tmp/plant/config");
  EXPECT_STREQ(ConfigDirectory(), "\\tmp\\plant\\config");
  EXPECT_EQ(IniPath(), "\\tmp\\plant\\config\\ProfibusDrv.ini");
  SetConfigDirectory("");
  EXPECT_EQ(IniPath(), "\\ProfibusDrv.ini");
  SetConfigDirectory(nullptr);  // back to the executable's directory
  EXPECT_EQ(ConfigDirectory(), CapturedDirectory());
  EXPECT_EQ(IniPath(), CapturedIniPath());
}

// A host whose executable's name does not fit (on the board, more than 78
// characters) finds the directory unknown: InitIODB refuses, with no worker
// started, rather than read an INI file of a cut path.
TEST(ConfigDirectoryTest, AnUnknownDirectoryRefusesInitIodb) {
  SetConfigDirectoryFromExecutable(std::string(config_path_bytes, 'd').c_str());
  HostStatusBlock host{};
  IodbDescriptor descriptor{};
  descriptor.first_station = 1;
  descriptor.last_station = 4;
  descriptor.host_status = &host;
  EXPECT_EQ(InitIODB(&descriptor), 1);
  EXPECT_EQ(descriptor.loaded, 1);
  EXPECT_EQ(platform::StartedThreadCountForTest(), 0u);
}

TEST(ConfigDirectoryTest, PathThatDoesNotFitIsNeverCut) {
  const std::size_t suffix = std::string("\\ProfibusDrv.ini").size();
  // The suffix is 16 characters and the terminator one more, so the longest usable directory is
  // config_path_bytes - 17.
  const std::size_t longest = config_path_bytes - 1 - suffix;
  SetConfigDirectory(std::string(longest, 'd').c_str());
  EXPECT_EQ(IniPath().size(), config_path_bytes - 1u);

  SetConfigDirectory(std::string(longest + 1, 'd').c_str());  // fits the directory, not the path
  EXPECT_EQ(IniPath(), "(none)");
  SetConfigDirectory(std::string(config_path_bytes, 'd').c_str());  // fits neither
  // The directory reads as empty, yet no path is composed, unlike after SetConfigDirectory(""),
  // which gives the root folder's file. Too long and empty are therefore different states.
  EXPECT_STREQ(ConfigDirectory(), "");
  EXPECT_EQ(IniPath(), "(none)");
  SetConfigDirectoryFromExecutable(std::string(config_path_bytes, 'd').c_str());
  EXPECT_EQ(IniPath(), "(none)");

  char small[8];
  // The path would need 18 characters and a terminator, more than the 8 bytes offered.
  SetConfigDirectory("/a");
  EXPECT_FALSE(ComposeIniPath(small, sizeof small));
  EXPECT_STREQ(small, "");
}

}  // namespace
}  // namespace pb
