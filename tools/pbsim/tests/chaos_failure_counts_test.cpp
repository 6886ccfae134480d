// The failure counts model of a chaos run: the requests one station heard,
// in order, bound the driver's count of failed steps; a station the driver
// loses with fewer that may have failed, or keeps after nine that surely
// did, is named.
#include "tools/pbsim/chaos/chaos_failure_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pbsim/driver/limits.h"

namespace pbsim::chaos_run {
namespace {

using pb::sim::HeardRequest;
using pb::sim::ReplyFault;

enum class Req { input, write, command, config, config_rest };
enum class Reply { clean, crc, crc_low, address, function, sequence, none, markers };

struct Step {
  Req request;
  Reply reply = Reply::clean;
  int repeat = 1;
  int unheard_before = 0;      // requests the station never heard just before
  bool after_silence = false;  // the last request again, served once the station spoke
  bool markers_change = false;  // the plant changes the markers just before
  bool late = false;            // heard so long after the request before that its wait may have run out
};

// A request heard within 1000 ticks of the one before ended that one early.
bool EndedEarly(uint32_t first, uint32_t next) { return next - first < 1000; }

std::vector<std::string> Verdicts(const std::vector<Step>& steps) {
  FailureCount count;
  std::vector<std::string> verdicts;
  uint8_t sequence = 0;
  uint32_t tick = 1000;
  for (const Step& s : steps) {
    for (int n = 0; n < s.repeat; ++n) {
      tick += n == 0 && s.late ? 2000 : 10;
      if (s.markers_change) count.MarkersMayChange(tick - 5);
      HeardRequest h;
      h.tick = tick;
      if (!s.after_silence) sequence = static_cast<uint8_t>(sequence + 1 + s.unheard_before);
      h.sequence = sequence;
      h.after_silence = s.after_silence;
      h.function = s.request == Req::write     ? pb::sim::function_write_block
                   : s.request == Req::command ? pb::sim::function_station_command
                                               : pb::sim::function_read_block;
      h.first_register = s.request == Req::write    ? limits::output_base_register
                         : s.request == Req::config      ? limits::config_block_register
                         : s.request == Req::config_rest ? limits::config_block_register + 43
                                                    : limits::input_base_register;
      h.registers = s.request == Req::config ? 3 : 20;
      if (s.request == Req::config_rest) h.registers = 3;
      h.answered = s.reply != Reply::none;
      h.markers_wrong = s.reply == Reply::markers;
      switch (s.reply) {
        case Reply::crc: h.spoiled = ReplyFault::kBadCrc; break;
        case Reply::crc_low: h.spoiled = ReplyFault::kBadCrcLow; break;
        case Reply::address: h.spoiled = ReplyFault::kWrongAddress; break;
        case Reply::function: h.spoiled = ReplyFault::kWrongFunction; break;
        case Reply::sequence: h.spoiled = ReplyFault::kWrongSequence; break;
        default: break;
      }
      if (auto v = count.Heard(h, EndedEarly)) verdicts.push_back(*v);
    }
  }
  return verdicts;
}

TEST(ChaosFailureCounts, LossOnlyAtTheNinthFailedStep) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    const char* verdict;  // nullptr: none; else a part of the one verdict
  } cases[] = {
      {"nine refused replies, then the configuration read of a lost station",
       {{Req::input}, {Req::input, Reply::crc, 9}, {Req::config, Reply::none, 3}}, nullptr},
      {"each way of refusing a reply counts",
       {{Req::input, Reply::crc, 2}, {Req::input, Reply::crc_low, 2}, {Req::input, Reply::address, 2},
        {Req::input, Reply::function, 2}, {Req::input, Reply::none}, {Req::input}},
       "9 failed steps in a row"},
      {"nine refused, and the driver reads its inputs again", {{Req::input, Reply::crc, 9}, {Req::input}},
       "still sent a read of 20 registers from 0"},
      {"nine refused, and a command next", {{Req::input, Reply::crc, 9}, {Req::command}}, "still sent a station command"},
      {"eight refused, then a good block: the count starts afresh",
       {{Req::input, Reply::crc, 8}, {Req::input}, {Req::input, Reply::crc, 8}, {Req::input}}, nullptr},
      {"commands count neither way",
       {{Req::input, Reply::crc, 4}, {Req::command}, {Req::command, Reply::crc}, {Req::input, Reply::crc, 5},
        {Req::input}},
       "9 failed steps in a row"},
      {"a request heard while silent and served once it spoke may have ended well",
       {{Req::input, Reply::crc, 8}, {Req::input, Reply::none}, {Req::input, Reply::clean, 1, 0, true}, {Req::input}},
       nullptr},
      {"one heard while silent and never served failed",
       {{Req::input, Reply::crc, 8}, {Req::input, Reply::none}, {Req::input}}, "9 failed steps in a row"},
      {"a wrong sequence byte may be taken by the next request",
       {{Req::input, Reply::sequence}, {Req::input, Reply::crc, 9}, {Req::input}}, nullptr},
      {"replies each one sequence byte ahead: each request after the first may take the one before's",
       {{Req::config, Reply::crc, 9}, {Req::config, Reply::sequence, 3}, {Req::input}}, nullptr},
      {"and so may one the station never heard",
       {{Req::config, Reply::crc, 9}, {Req::config, Reply::sequence}, {Req::input, Reply::clean, 1, 1}}, nullptr},
      {"requests never heard do not break the run",
       {{Req::input, Reply::crc, 5}, {Req::input, Reply::crc, 1, 3}, {Req::input, Reply::crc, 3}, {Req::input}},
       "9 failed steps in a row"},
      // The other way: a write follows a good input block, the first cyclic
      // request an answered configuration read.
      {"write, eight failures with it, a configuration read",
       {{Req::write}, {Req::input, Reply::crc, 8}, {Req::config, Reply::none}}, nullptr},
      {"write, seven failures with it, a configuration read",
       {{Req::write}, {Req::input, Reply::crc, 7}, {Req::config, Reply::none}}, "lost after at most 8 failed steps"},
      {"configured, seven failures, a configuration read",
       {{Req::config}, {Req::input, Reply::none, 7}, {Req::config}}, "lost after at most 7 failed steps"},
      {"commands are not failures",
       {{Req::write}, {Req::command, Reply::none, 3}, {Req::input, Reply::none, 7}, {Req::config}},
       "lost after at most 8"},
      {"requests never heard may have failed",
       {{Req::write}, {Req::input, Reply::none, 1, 2}, {Req::input, Reply::crc, 5}, {Req::config}}, nullptr},
      {"an input block read answered well and ended before its wait: the count is 0 after it",
       {{Req::input}, {Req::input, Reply::crc, 7}, {Req::config, Reply::none}}, "lost after at most 7 failed steps"},
      {"one that may have ended at its wait tells nothing",
       {{Req::input}, {Req::input, Reply::crc, 7, 0, false, false, true}, {Req::config, Reply::none}}, nullptr},
      {"nor one served once the station spoke again",
       {{Req::input, Reply::none}, {Req::input, Reply::clean, 1, 0, true}, {Req::input, Reply::crc, 7},
        {Req::config, Reply::none}},
       nullptr},
      {"an input block refused for its markers unconfigures without a failure",
       {{Req::write}, {Req::input, Reply::markers}, {Req::config}}, nullptr},
      {"nor does one read across a change of the markers",
       {{Req::write}, {Req::input, Reply::clean, 1, 0, false, true}, {Req::config}}, nullptr},
      {"after a change of layout, a configuration block read across it does not count",
       {{Req::config}, {Req::config_rest, Reply::clean, 1, 0, false, true}, {Req::input, Reply::crc}, {Req::config}},
       nullptr},
      {"and after the change only a configuration read heard since counts",
       {{Req::write}, {Req::input, Reply::clean, 1, 0, false, true}, {Req::write}, {Req::input}, {Req::config}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> verdicts = Verdicts(c.steps);
    if (c.verdict == nullptr) {
      EXPECT_TRUE(verdicts.empty()) << verdicts.front();
    } else {
      ASSERT_EQ(verdicts.size(), 1u);
      EXPECT_NE(verdicts.front().find(c.verdict), std::string::npos) << verdicts.front();
    }
  }
}

// The requests that show the driver set the fault flag before it placed
// them: the first after nine sure failures, and a configuration read after
// a cyclic request; the driver decided after the station heard the request
// before the last one.
TEST(ChaosFailureCounts, FlagSetBeforeTheRequestAfterALossOrARefusedBlock) {
  const struct {
    const char* name;
    std::vector<Req> requests;
    std::vector<Reply> replies;
    int flagged;  // the index of the one request that shows it, -1 for none
  } cases[] = {
      {"nine refused input reads, then the lost station's configuration read",
       {Req::input, Req::input, Req::input, Req::input, Req::input, Req::input, Req::input, Req::input, Req::input,
        Req::config},
       {Reply::crc, Reply::crc, Reply::crc, Reply::crc, Reply::crc, Reply::crc, Reply::crc, Reply::crc, Reply::crc,
        Reply::none},
       9},
      {"eight refused configuration reads: not lost yet",
       {Req::config, Req::config, Req::config, Req::config, Req::config, Req::config, Req::config, Req::config,
        Req::config},
       {Reply::none, Reply::none, Reply::none, Reply::none, Reply::none, Reply::none, Reply::none, Reply::none,
        Reply::none},
       -1},
      {"an input block refused for its markers, then a configuration read",
       {Req::config, Req::input, Req::input, Req::config},
       {Reply::clean, Reply::clean, Reply::markers, Reply::clean},
       3},
      {"cyclic requests going well", {Req::config, Req::input, Req::write, Req::input}, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailureCount count;
    int flagged = -1;
    uint32_t flagged_after = 0;
    for (size_t i = 0; i < c.requests.size(); ++i) {
      HeardRequest h;
      h.tick = 1000 + 100 * static_cast<uint32_t>(i);
      h.sequence = static_cast<uint8_t>(i + 1);
      h.function = c.requests[i] == Req::write ? pb::sim::function_write_block : pb::sim::function_read_block;
      h.first_register = c.requests[i] == Req::write    ? limits::output_base_register
                         : c.requests[i] == Req::config ? limits::config_block_register
                                                        : limits::input_base_register;
      h.registers = 3;
      const Reply reply = i < c.replies.size() ? c.replies[i] : Reply::clean;
      h.answered = reply != Reply::none;
      h.markers_wrong = reply == Reply::markers;
      if (reply == Reply::crc) h.spoiled = ReplyFault::kBadCrc;
      count.Heard(h, EndedEarly);
      if (count.FlagSetAfter() && flagged < 0) {
        flagged = static_cast<int>(i);
        flagged_after = *count.FlagSetAfter();
      }
    }
    EXPECT_EQ(flagged, c.flagged);
    if (flagged > 1) {
      EXPECT_EQ(flagged_after, 1000 + 100 * static_cast<uint32_t>(flagged - 2));
    }
  }
}

}  // namespace
}  // namespace pbsim::chaos_run
