// Why a station stays unconfigured, from the configuration its firmware serves.
#include "tools/pbsim/host/causes.h"

#include <gtest/gtest.h>

namespace pbsim {
namespace {

std::vector<pb::sim::CcPlate> Plates(int count, uint8_t ai) {
  std::vector<pb::sim::CcPlate> plates(static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) {
    plates[static_cast<std::size_t>(j)].plate_no = static_cast<uint8_t>(j);
    plates[static_cast<std::size_t>(j)].ai_count = ai;
  }
  return pb::sim::LayOutPlates(plates);
}

TEST(ConfigurationRefusal, NamesWhatTheDriverRefuses) {
  auto with = [](std::vector<pb::sim::CcPlate> plates, auto change) {
    change(plates);
    return plates;
  };
  const struct {
    const char* name;
    uint16_t identity;
    std::vector<pb::sim::CcPlate> plates;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"32 plates", 0x0101, Plates(32, 4), ""},
      {"33 plates", 0x0101, Plates(33, 1), "its configuration block gives 33 plates, beyond 32: the driver ignores it"},
      {"identity 0", 0, Plates(1, 4), "its configuration block gives identity 0, which the driver ignores"},
      {"128 analog inputs", 0x0101, Plates(1, 128), ""},
      {"129 analog inputs", 0x0101, Plates(1, 129),
       "the descriptor of plate_no 0 gives more than 128 analog points"},
      {"9 digital-input words", 0x0101, with(Plates(1, 0), [](auto& p) { p[0].di_words = 9; }),
       "the descriptor of plate_no 0 gives more than 8 digital words"},
      {"output block of 899", 0x0101, pb::sim::PlatesForOutputBlock(899), ""},
      {"output block of 900", 0x0101, pb::sim::PlatesForOutputBlock(900),
       "its output block has 900 registers; the driver never writes one of 900 or more and refuses the "
       "configuration"},
      {"analog inputs past the block", 0x0101, with(Plates(1, 4), [](auto& p) { p[0].ai_offset = 1; }),
       "the descriptor of plate_no 0 places points outside the block (7 input, 3 output registers)"},
      {"digital outputs on the closing word", 0x0101, with(Plates(2, 0), [](auto& p) {
         p[0].do_words = 1;
         p[1].do_words = 1;
         p[1].do_offset = 2;  // words 2 and 3 are the digital area, 4 the closing word
       }),
       "the descriptor of plate_no 1 places points outside the block (3 input, 5 output registers)"},
      {"offset that wraps onto the leading words", 0x0101, with(Plates(1, 1), [](auto& p) { p[0].ai_offset = 0xFFFF; }),
       "the descriptor of plate_no 0 places points outside the block (4 input, 3 output registers)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigurationRefusal(c.identity, c.plates), c.refusal) << c.name;
}

}  // namespace
}  // namespace pbsim
