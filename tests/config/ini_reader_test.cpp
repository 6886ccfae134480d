#include "config/ini_reader.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/config/support/temp_dir.h"

namespace pb {
namespace {

using test::Backslashed;
using test::TempDir;

class IniReaderTest : public ::testing::Test {
 protected:
  // Writes the file and looks SlaveNum up in CONFIG.
  int32_t Lookup(const std::string& content, int32_t default_value) {
    std::string path = dir_.Write("ProfibusDrv.ini", content);
    return ReadIniInt("CONFIG", "SlaveNum", default_value, Backslashed(path).c_str());
  }

  TempDir dir_;
};

// nullopt: the default comes back.
struct LookupCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no file at the path
  std::optional<int32_t> expected;
};

const LookupCase lookup_cases[] = {
    {"decimal", "[CONFIG]\nSlaveNum=3\n", 3},
    {"hex lower prefix", "[CONFIG]\nSlaveNum=0x1F\n", 31},
    {"hex upper prefix", "[CONFIG]\nSlaveNum=0X1f\n", 31},
    {"negative", "[CONFIG]\nSlaveNum=-5\n", -5},
    {"leading zero is decimal", "[CONFIG]\nSlaveNum=010\n", 10},
    {"trailing letters", "[CONFIG]\nSlaveNum=12abc\n", 12},
    {"bare hex prefix reads the 0", "[CONFIG]\nSlaveNum=0x\n", 0},
    {"eight hex digits F", "[CONFIG]\nSlaveNum=0xFFFFFFFF\n", -1},
    {"no digits", "[CONFIG]\nSlaveNum=abc\n", std::nullopt},
    {"blank after the equals", "[CONFIG]\nSlaveNum= 7\n", 7},
    {"blank on each side of the equals", "[CONFIG]\nSlaveNum = 3\n", std::nullopt},
    {"case-sensitive name", "[CONFIG]\nslavenum=3\n", std::nullopt},
    {"name longer than the key", "[CONFIG]\nSlaveNumber=3\n", std::nullopt},
    {"name is the key's beginning", "[CONFIG]\nSlave=7\n", 7},
    {"one-letter beginning", "[CONFIG]\nS=7\n", 7},
    {"empty value decides", "[CONFIG]\nSlaveNum=\nSlaveNum=3\n", std::nullopt},
    {"unconvertible value decides", "[CONFIG]\nSlaveNum=abc\nSlaveNum=3\n", std::nullopt},
    {"before the first header", "SlaveNum=3\n[CONFIG]\n", std::nullopt},
    {"next header ends the section", "[CONFIG]\n[OTHER]\nSlaveNum=3\n", std::nullopt},
    {"header with a trailing blank", "[CONFIG] \nSlaveNum=3\n", std::nullopt},
    {"header with a leading blank", " [CONFIG]\nSlaveNum=3\n", std::nullopt},
    {"comment", "[CONFIG]\n;SlaveNum=3\n", std::nullopt},
    {"indented comment", "[CONFIG]\n ;SlaveNum=3\n", std::nullopt},
    {"only the first section", "[CONFIG]\nOther=1\n[CONFIG]\nSlaveNum=3\n", std::nullopt},
    {"last line without line end", "[CONFIG]\nSlaveNum=3", 3},
    {"no file", std::nullopt, std::nullopt},
    // How the scans read what follows a prefix, and numbers too long for 32 bits.
    {"blank after the hex prefix", "[CONFIG]\nSlaveNum=0x 1F\n", 31},
    {"sign after the hex prefix", "[CONFIG]\nSlaveNum=0x-1\n", -1},
    {"plus sign", "[CONFIG]\nSlaveNum=+7\n", 7},
    {"hex beyond 32 bits keeps its low 32", "[CONFIG]\nSlaveNum=0x100000003\n", 3},
    {"decimal beyond 32 bits keeps its low 32", "[CONFIG]\nSlaveNum=4294967299\n", 3},
    {"decimal beyond 64 bits", "[CONFIG]\nSlaveNum=99999999999999999999\n", -1},
};

TEST_F(IniReaderTest, LookupTable) {
  // Two defaults, so that a default coming back is told apart from a value 0.
  for (int32_t default_value : {0, 77}) {
    for (const LookupCase& c : lookup_cases) {
      SCOPED_TRACE(std::string(c.name) + ", default " + std::to_string(default_value));
      std::remove(dir_.File("ProfibusDrv.ini").c_str());
      int32_t result = c.content ? Lookup(*c.content, default_value)
                                 : ReadIniInt("CONFIG", "SlaveNum", default_value,
                                              Backslashed(dir_.File("ProfibusDrv.ini")).c_str());
      EXPECT_EQ(result, c.expected.value_or(default_value));
    }
  }
}

TEST_F(IniReaderTest, CrLfFileReadsAsOnTheTarget) {
  EXPECT_EQ(Lookup("; plant\r\n[CONFIG]\r\nSlaveNum=0x1F\r\n", 0), 31);
  EXPECT_EQ(Lookup("[CONFIG]\r\nOther=2\r\n\r\nSlaveNum=3\r\n[NEXT]\r\n", 0), 3);
  // Only the line end's carriage return goes: the one before it stays in the header.
  EXPECT_EQ(Lookup("[CONFIG]\r\r\nSlaveNum=3\r\n", 77), 77);
  // A lone carriage return ends no line.
  EXPECT_EQ(Lookup("[CONFIG]\rSlaveNum=3\n", 77), 77);
  EXPECT_EQ(Lookup("[CONFIG]\nSlaveNum=3\r", 77), 3);
}

TEST_F(IniReaderTest, RestOfALongLineIsALineOfItsOwn) {
  const std::string comment = ";" + std::string(1022, 'x');  // fills one read exactly
  EXPECT_EQ(Lookup("[CONFIG]\n" + comment + "SlaveNum=3\n", 77), 3);
  EXPECT_EQ(Lookup(comment + "[CONFIG]\nSlaveNum=5\n", 77), 5);
  // The read ends after 1023 characters; the value's rest is never read.
  EXPECT_EQ(Lookup("[CONFIG]\nSlaveNum=" + std::string(1013, ' ') + "42\n", 77), 4);
  EXPECT_EQ(Lookup("[CONFIG]\nSlaveNum=" + std::string(1014, ' ') + "42\n", 77), 77);
  // 1022 characters and CR LF still make one line of 1023 characters.
  EXPECT_EQ(Lookup("[CONFIG]\nSlaveNum=" + std::string(1012, ' ') + "7\r\nSlaveNum=9\r\n", 77), 7);
}

TEST_F(IniReaderTest, BinaryBytes) {
  // 0xFF is a character like any other, not the end of the file.
  EXPECT_EQ(Lookup("\xFF\n[CONFIG]\n;\xFF\xFE\x80 comment\nSlaveNum=3\n", 77), 3);
  // A high byte or DEL at the end of the value leaves the number readable.
  EXPECT_EQ(Lookup("[CONFIG]\nSlaveNum=0x1F\xFF", 77), 31);
  EXPECT_EQ(Lookup("[CONFIG]\nSlaveNum=3\x7F", 77), 3);
  EXPECT_EQ(Lookup("[CONFIG]\nSlaveNum=\x80", 77), 77);
  // Only one character is trimmed: a high byte before the line feed stays.
  EXPECT_EQ(Lookup("[CONFIG]\x80\nSlaveNum=3\n", 77), 77);
  EXPECT_EQ(Lookup("[CONFIG]\x7F\nSlaveNum=3\n", 77), 77);
  EXPECT_EQ(Lookup("[CONFIG]\nSl\xE4veNum=3\n", 77), 77);
}

TEST_F(IniReaderTest, NullSectionOrKeyGivesTheDefault) {
  std::string path = Backslashed(dir_.Write("ProfibusDrv.ini", "[CONFIG]\nSlaveNum=3\n"));
  EXPECT_EQ(ReadIniInt(nullptr, "SlaveNum", 77, path.c_str()), 77);
  EXPECT_EQ(ReadIniInt("CONFIG", nullptr, 77, path.c_str()), 77);
  EXPECT_EQ(ReadIniInt("CONFIG", "SlaveNum", 77, nullptr), 77);
  EXPECT_EQ(ReadIniInt("CONFIG", "SlaveNum", 77, path.c_str()), 3);
}

TEST_F(IniReaderTest, MissingFileOrDirectoryGivesTheDefault) {
  EXPECT_EQ(ReadIniInt("CONFIG", "SlaveNum", 77, Backslashed(dir_.File("absent.ini")).c_str()), 77);
  EXPECT_EQ(ReadIniInt("CONFIG", "SlaveNum", 77, Backslashed(dir_.path()).c_str()), 77);
}

TEST_F(IniReaderTest, SectionNameThatDoesNotFitTheHeaderIsNotFound) {
  const std::string longest(197, 'S');  // "[" + 197 + "]" and the terminator fill 200
  const std::string too_long(198, 'S');
  // A cut header would be "[" and 198 characters: the third section's line.
  std::string path = Backslashed(dir_.Write("ProfibusDrv.ini", "[" + longest + "]\nSlaveNum=3\n[" + too_long +
                                                                    "]\nSlaveNum=4\n[" + too_long + "\nSlaveNum=5\n"));
  EXPECT_EQ(ReadIniInt(longest.c_str(), "SlaveNum", 77, path.c_str()), 3);
  EXPECT_EQ(ReadIniInt(too_long.c_str(), "SlaveNum", 77, path.c_str()), 77);
}

TEST_F(IniReaderTest, KeyOfALaterSectionAndSlaveSections) {
  const std::string content =
      "[CONFIG]\nSlaveNum=2\n\n[SLAVE1]\nSlave_Type=1\nRead_Area=10\n[SLAVE2]\nCC_No=5\n";
  std::string path = Backslashed(dir_.Write("ProfibusDrv.ini", content));
  EXPECT_EQ(ReadIniInt("SLAVE1", "Read_Area", 255, path.c_str()), 10);
  EXPECT_EQ(ReadIniInt("SLAVE1", "CC_No", 0, path.c_str()), 0);
  EXPECT_EQ(ReadIniInt("SLAVE2", "CC_No", 0, path.c_str()), 5);
  EXPECT_EQ(ReadIniInt("SLAVE3", "CC_No", 9, path.c_str()), 9);
}

// Where the answer came from, for tools that point at lines: the header and
// the deciding line, counted in file lines, a line longer than one read
// counting once.
struct WhereCase {
  const char* name;
  std::string content;
  int header_line;
  int key_line;
  bool converted;
};

const WhereCase where_cases[] = {
    {"found", "; c\n[CONFIG]\n\nSlaveNum=3\n", 2, 4, true},
    {"carriage returns", "; c\r\n[CONFIG]\r\nSlaveNum=3\r\n", 2, 3, true},
    {"after a line longer than one read", "[CONFIG]\n;" + std::string(2500, 'x') + "\nSlaveNum=3\n", 1, 3, true},
    {"key missing", "[CONFIG]\nOther=1\n", 1, 0, false},
    {"empty value decides", "[CONFIG]\nSlaveNum=\nSlaveNum=3\n", 1, 2, false},
    {"value does not convert", "[CONFIG]\nSlaveNum=abc\n", 1, 2, false},
    {"header with a trailing blank is not the section", "[CONFIG] \nSlaveNum=3\n", 0, 0, false},
    // With no line end the blank is the line's last character, and trimmed.
    {"header with a trailing blank as the last line, no line end", "; c\nSlaveNum=3\n[CONFIG] ", 3, 0, false},
};

TEST_F(IniReaderTest, TellsWhereTheAnswerCameFrom) {
  for (const WhereCase& c : where_cases) {
    SCOPED_TRACE(c.name);
    std::string path = Backslashed(dir_.Write("ProfibusDrv.ini", c.content));
    IniLookup where;
    const int32_t with = ReadIniInt("CONFIG", "SlaveNum", 77, path.c_str(), &where);
    EXPECT_EQ(with, ReadIniInt("CONFIG", "SlaveNum", 77, path.c_str()));
    EXPECT_TRUE(where.opened);
    EXPECT_EQ(where.header_line, c.header_line);
    EXPECT_EQ(where.key_line, c.key_line);
    EXPECT_EQ(where.converted, c.converted);
  }
  IniLookup where;
  where.key_line = 5;
  EXPECT_EQ(ReadIniInt("CONFIG", "SlaveNum", 77, Backslashed(dir_.File("absent.ini")).c_str(), &where), 77);
  EXPECT_FALSE(where.opened);
  EXPECT_EQ(where.key_line, 0);
}

}  // namespace
}  // namespace pb
