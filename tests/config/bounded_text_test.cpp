// Names put together in fixed buffers: what fits is whole and terminated,
// what does not is marked cut and never overruns.
#include "config/bounded_text.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace pb {
namespace {

TEST(BoundedTextTest, PartsAndDecimals) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {{0, "SLAVE0"}, {7, "SLAVE7"}, {-5, "SLAVE-5"}, {2147483647, "SLAVE2147483647"},
               {-2147483647 - 1, "SLAVE-2147483648"}};
  for (const auto& c : cases) {
    char buffer[32];
    EXPECT_TRUE(BoundedText(buffer, sizeof buffer).Add("SLAVE").AddDecimal(c.value).Fits());
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST(BoundedTextTest, WhatDoesNotFitIsCutAndNeverOverruns) {
  // Room for n characters and the terminator, in a larger guarded array.
  for (std::size_t room = 1; room <= 8; ++room) {
    SCOPED_TRACE(room);
    char guarded[16];
    std::memset(guarded, '#', sizeof guarded);
    BoundedText text(guarded, room);
    const bool fits = text.Add("[").Add("CONF").Add("]").Fits();
    EXPECT_EQ(fits, room > 6);
    EXPECT_LT(std::strlen(guarded), room);
    EXPECT_EQ(std::string(guarded), std::string("[CONF]").substr(0, room - 1));
    for (std::size_t i = room; i < sizeof guarded; ++i) EXPECT_EQ(guarded[i], '#');
  }
  char one[1];
  EXPECT_TRUE(BoundedText(one, sizeof one).Add("").Fits());
  EXPECT_FALSE(BoundedText(one, sizeof one).AddDecimal(0).Fits());
  EXPECT_STREQ(one, "");
}

}  // namespace
}  // namespace pb
