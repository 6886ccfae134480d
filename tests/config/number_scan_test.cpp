// The INI reader's own conversion against the C library's strtoull (base 16)
// and strtoll (base 10), which it stands in for on the board: the same value
// and the same end for every text, signs, prefixes, blanks and numbers beyond
// 64 bits among them.
#include "config/number_scan.h"

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace pb {
namespace {

void ExpectAsTheCLibrary(const std::string& text, int base) {
  SCOPED_TRACE("\"" + text + "\" base " + std::to_string(base));
  char* library_end = nullptr;
  errno = 0;
  const uint64_t expected = base == 16 ? static_cast<uint64_t>(std::strtoull(text.c_str(), &library_end, 16))
                                       : static_cast<uint64_t>(std::strtoll(text.c_str(), &library_end, 10));
  uint64_t value = 12345;
  const char* end = nullptr;
  const bool converted = ScanInteger(text.c_str(), base, value, end);
  EXPECT_EQ(end, library_end);
  EXPECT_EQ(converted, library_end != text.c_str());
  if (converted) {
    EXPECT_EQ(value, expected);
  }
}

TEST(NumberScanTest, KnownValues) {
  const struct {
    const char* text;
    int base;
    uint64_t value;
    std::size_t consumed;  // 0: nothing converted
  } cases[] = {
      {" +42x", 10, 42, 4},
      {"-7", 10, static_cast<uint64_t>(-7), 2},
      {"0x", 16, 0, 1},  // the 0 alone: no hexadecimal digit follows the prefix
      {"0xg", 16, 0, 1},
      {"-0x1F", 16, static_cast<uint64_t>(-0x1F), 5},
      {"0x-1", 16, 0, 1},
      {"-1", 16, UINT64_MAX, 2},
      {"99999999999999999999", 10, INT64_MAX, 20},
      {"-99999999999999999999", 10, static_cast<uint64_t>(INT64_MIN), 21},
      {"-9223372036854775808", 10, static_cast<uint64_t>(INT64_MIN), 20},
      {"10000000000000000", 16, UINT64_MAX, 17},
      {"-10000000000000000", 16, UINT64_MAX, 18},
      {"abc", 10, 0, 0},
      {"- 1", 10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t value = 0;
    const char* end = nullptr;
    EXPECT_EQ(ScanInteger(c.text, c.base, value, end), c.consumed != 0);
    EXPECT_EQ(end, c.text + c.consumed);
    if (c.consumed != 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// The C library of desktop Windows reads no number at all from a "0x" with
// no hexadecimal digit after it, where the C standard reads the 0; the
// comparison is made with a library that follows the standard.
#if defined(_WIN32)
#define PB_STANDARD_STRTOULL(test) DISABLED_##test
#else
#define PB_STANDARD_STRTOULL(test) test
#endif

TEST(NumberScanTest, PB_STANDARD_STRTOULL(AsTheCLibraryOnTheEdges)) {
  const char* texts[] = {
      "", " ", "0", "7", "-7", "+7", "  \t\n\v\f\r42", "- 1", "+-1", "--1", "12abc", "abc",
      "0x", "0X", "0x1F", "0X1f", "0xg", "0x-1", "-0x1F", "+0x1f", "0x0x5", "00x5", "x5",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "99999999999999999999", "-99999999999999999999",
      "FFFFFFFFFFFFFFFF", "10000000000000000", "-FFFFFFFFFFFFFFFF", "-10000000000000000",
      "0xFFFFFFFFFFFFFFFF", "0x10000000000000000", "FFFFFFFF", "100000003", "4294967299",
      "000000000000000000000000000000001", "0000000000000000000000000000000000000000000000000000000000000000F",
  };
  for (const char* text : texts)
    for (int base : {10, 16}) ExpectAsTheCLibrary(text, base);
}

TEST(NumberScanTest, PB_STANDARD_STRTOULL(AsTheCLibraryOnRandomTexts)) {
  const std::string alphabet = " \t+-0123456789aAfFgxX";
  std::mt19937 random(20);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    ExpectAsTheCLibrary(text, round % 2 ? 16 : 10);
  }
}

}  // namespace
}  // namespace pb
