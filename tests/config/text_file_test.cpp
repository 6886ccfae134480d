#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iodb/limits.h"
#include "platform/platform.h"
#include "tests/config/support/temp_dir.h"

namespace pb::platform {
namespace {

using test::Backslashed;
using test::TempDir;

// Every read of the file, with a buffer of size bytes.
std::vector<std::string> ReadAll(const std::string& path, int size = ini_line_bytes) {
  std::vector<std::string> lines;
  TextFile* file = OpenTextFile(Backslashed(path).c_str());
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return lines;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  while (ReadLine(file, buffer.data(), size)) lines.emplace_back(buffer.data());
  CloseTextFile(file);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TextFileTest, CarriageReturnBeforeLineFeedIsDropped) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    Lines lines;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a\n", "b\n"}},
      {"LF", "a\nb", {"a\n", "b"}},
      {"lone CR stays", "a\rb\n", {"a\rb\n"}},
      {"CR CR LF keeps one", "a\r\r\n", {"a\r\n"}},
      {"CR at the end of the file", "a\r", {"a\r"}},
      {"empty lines", "\r\n\n", {"\n", "\n"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAll(dir.Write("f.ini", c.content)), c.lines);
  }
}

TEST(TextFileTest, LongLinesAreReadInPieces) {
  TempDir dir;
  const std::string full(1023, 'x');
  EXPECT_EQ(ReadAll(dir.Write("f.ini", full + "\nz\n")), (Lines{full, "\n", "z\n"}));
  EXPECT_EQ(ReadAll(dir.Write("f.ini", full + "yy\n")), (Lines{full, "yy\n"}));
  // The pair becomes one line feed as it is read, so it fits the last place.
  const std::string line(1022, 'x');
  EXPECT_EQ(ReadAll(dir.Write("f.ini", line + "\r\nz\r\n")), (Lines{line + "\n", "z\n"}));
  // A CR LF split by the end of a read is still one line end.
  EXPECT_EQ(ReadAll(dir.Write("f.ini", "abcd\r\n"), 5), (Lines{"abcd", "\n"}));
  EXPECT_EQ(ReadAll(dir.Write("f.ini", "abc\r\n"), 5), (Lines{"abc\n"}));
}

TEST(TextFileTest, BinaryBytesAreData) {
  TempDir dir;
  const std::string content("\xFF\x80\x7F\x01 \n\xFF");
  EXPECT_EQ(ReadAll(dir.Write("f.ini", content)), (Lines{std::string("\xFF\x80\x7F\x01 \n"), "\xFF"}));
}

TEST(TextFileTest, BackslashPathsAndMissingFiles) {
  TempDir dir;
  std::string path = dir.Write("f.ini", "a\n");
  TextFile* file = OpenTextFile(Backslashed(path).c_str());
  ASSERT_NE(file, nullptr);
  CloseTextFile(file);
  EXPECT_EQ(OpenTextFile(Backslashed(dir.File("absent.ini")).c_str()), nullptr);
  EXPECT_EQ(OpenTextFile(nullptr), nullptr);
  EXPECT_EQ(OpenTextFile(std::string(5000, 'a').c_str()), nullptr);
  char buffer[4];
  EXPECT_FALSE(ReadLine(nullptr, buffer, sizeof buffer));
}

}  // namespace
}  // namespace pb::platform
