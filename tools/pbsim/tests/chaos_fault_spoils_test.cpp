// What each fault of a chaos plan spoils, as --describe names it: every
// fault line of every seed names it, and the reply faults tell the byte and
// whether the registers of a read's reply are spoiled too.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tools/pbsim/chaos/chaos_plan.h"

namespace pbsim {
namespace {

TEST(ChaosFaultSpoils, EveryFaultOfEverySeedNamesWhatItSpoils) {
  int lines = 0;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    const ChaosPlan plan = ExpandSeed(seed, 30000);
    std::istringstream text(plan.Describe());
    bool in_faults = false;
    for (std::string line; std::getline(text, line);) {
      if (line == "Faults") in_faults = true;
      if (line.empty()) in_faults = false;
      if (!in_faults || line == "Faults" || line == "  none") continue;
      ++lines;
      const size_t at = line.find("; spoils ");
      ASSERT_NE(at, std::string::npos) << "seed " << seed << ": " << line;
      EXPECT_EQ(line.find("spoils nothing"), std::string::npos) << "seed " << seed << ": " << line;
    }
  }
  EXPECT_GT(lines, 300);
}

TEST(ChaosFaultSpoils, ReplyFaultsNameTheByteAndThePayload) {
  const struct {
    pb::sim::ReplyFault fault;
    uint8_t function;
    const char* spoils;
  } cases[] = {
      {pb::sim::ReplyFault::kBadCrc, pb::sim::any_function, "the reply CRC's high byte, and the reply payload"},
      {pb::sim::ReplyFault::kBadCrcLow, pb::sim::function_read_block, "the reply CRC's low byte, and the reply payload"},
      {pb::sim::ReplyFault::kWrongAddress, pb::sim::function_write_block, "the reply link address"},
      {pb::sim::ReplyFault::kWrongFunction, pb::sim::function_station_command, "the reply function code"},
      {pb::sim::ReplyFault::kWrongSequence, pb::sim::any_function, "the reply sequence byte (half the range away)"},
  };
  for (const auto& c : cases) {
    ChaosFaultWindow f;
    f.fault = ChaosFault::reply;
    f.reply_fault = c.fault;
    f.function = c.function;
    EXPECT_EQ(ChaosFaultSpoils(f), c.spoils);
  }
  ChaosFaultWindow silent;
  silent.fault = ChaosFault::silent;
  EXPECT_EQ(ChaosFaultSpoils(silent), "the replies: none");
}

}  // namespace
}  // namespace pbsim
