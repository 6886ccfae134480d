// The station link over a fake card and a register-bank station, in virtual
// time: frames byte for byte, chunking, sequence numbers, reply checks.
#include "station/link.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "api/ProfibusDrv.h"
#include "platform/platform.h"
#include "tests/station/support/fake_link.h"

namespace pb {
namespace {

using test::FakeCard;
using test::FakeStation;
using test::RunOnLibraryThread;

// Second byte of each request the station gets; the framing test below swaps it in both the
// station entry and the fake peer, which have to agree.
constexpr uint8_t cc_no = 5;
constexpr uint32_t start_tick = 1000;

// Each test drives the link through station, the first entry of the shared database, and watches
// what arrives at peer. Link operations run as jobs on the library thread and yield a result, 0
// for success and 1 for failure, plus the virtual tick at which they finished.
class Link : public ::testing::Test {
 protected:
  // Virtual time is switched on first and the card is started last, once the station entry and
  // peer are complete, because its thread uses both from then on. Several tests count on Sequence
  // and RequestCount standing at 0 afterwards: a first read carries number 1.
  void SetUp() override {
    PlatformUseVirtualTime(start_tick);
    test::SetUpStation(station, cc_no, 100, 200);
    Db().CcStationCount.set(1);
    // A command carries no reply length of its own; in the station thread a
    // block request always comes first and leaves at least 9.
    station.ResponseLength.set(short_reply_bytes);
    peer = new FakeStation(cc_no);  // the card thread keeps using both
    card = new FakeCard(station, *peer);
    card->Start();
  }
  // Drops the finishing tick; tests that measure the wait call RunOnLibraryThread themselves.
  uint16_t Read(uint16_t count, uint16_t first) {
    return RunOnLibraryThread([=, this] { return ReadRegisters(station, count, first); }).result;
  }
  // The vector is captured by copy, so the job owns the data that its pointer refers to while it
  // runs.
  uint16_t Write(std::vector<uint16_t> values, uint16_t first) {
    return RunOnLibraryThread([=, this] {
             return WriteRegisters(station, values.data(), static_cast<uint16_t>(values.size()), first);
           }).result;
  }
  // Only a pending value of 1 gets a command sent. The parameters come from CommandParamA and
  // CommandParamB, so a test sets those first.
  uint16_t Command(int32_t pending) {
    return RunOnLibraryThread([=, this] { return SendStationCommand(station, pending); }).result;
  }
  // Decodes the registers gathered by the last read, high byte first, starting at offset 3 of the
  // receive buffer. ReceivedCount is 3 + 2n for n registers: with one register it is 5, so p = 3
  // is taken and p = 5 ends the loop; with none it is 3 and the result is empty.
  std::vector<uint16_t> Received() const {
    std::vector<uint16_t> registers;
    for (int p = 3; p + 1 < station.ReceivedCount.get(); p += 2) {
      registers.push_back(static_cast<uint16_t>(station.ReceiveBuffer[p] << 8 | station.ReceiveBuffer[p + 1]));
    }
    return registers;
  }

  CcStation& station = Db().CcStations[0];
  FakeStation* peer = nullptr;
  FakeCard* card = nullptr;
};

// Pins the three frame layouts. Number, station address and function byte come first and the CRC
// last, low byte before high. A read is always 9 bytes; a write has 9 bytes ahead of its data, so
// two registers make 9 + 4 + 2 = 15; a command is 12 bytes with B at index 8 and A at index 9.
TEST_F(Link, FramesByteForByte) {
  struct Case {
    const char* name;
    uint8_t cc;
    uint8_t sequence_before;
    int op;  // 0 read, 1 write, 2 command
    std::vector<uint8_t> frame;
    uint16_t request_length;
    // A read of n registers expects 2n + 7 bytes: 13 for 3 and 93 for 43. A write expects 9
    // whatever its size. The command rows show 9 only because the write ran before them, so the
    // order of the rows matters.
    uint16_t response_length;  // after the request
    // Block requests are counted in RequestCount, commands are not.
    int request_count_step;
  } cases[] = {
      {"read 3 from 0x500", 5, 0, 0, {0x01, 0x05, 0x03, 0x05, 0x00, 0x00, 0x03, 0x0F, 0x58}, 9, 13, 1},
      {"read 43 from 0", 0x11, 0x29, 0, {0x2A, 0x11, 0x03, 0x00, 0x00, 0x00, 0x2B, 0x97, 0x9C}, 9, 93, 1},
      {"write 2 to 640",
       5,
       6,
       1,
       {0x07, 0x05, 0x10, 0x02, 0x80, 0x00, 0x02, 0x00, 0x04, 0xE1, 0x23, 0x00, 0x00, 0x85, 0x9A},
       15,
       9,
       1},
      {"command A 5 B 7", 5, 8, 2, {0x09, 0x05, 0x06, 0x7E, 0x00, 0x00, 0x01, 0x02, 0x07, 0x05, 0xDD, 0xE3}, 12, 9, 0},
      // The command's CRC leaves out CommandParamA.
      {"command A 32 B 7", 5, 8, 2, {0x09, 0x05, 0x06, 0x7E, 0x00, 0x00, 0x01, 0x02, 0x07, 0x20, 0xDD, 0xE3}, 12, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    station.CcNo = c.cc;
    peer->cc_no = c.cc;
    // The request carries the number after this one, so each row holds one less than its frame's
    // first byte, such as 0x29 for 0x2A.
    station.Sequence.set(c.sequence_before);
    // No earlier reply in the window that the new number would have to skip.
    peer->window[0] = 0xEE;
    // 0xEE is none of the numbers the rows expect. Without this the second command row would find
    // the reply numbered 9 from the row before it, skip that number and go out as 10.
    StoreRelaxed(InputImage()[station.InputOffset], uint8_t{0xEE});
    // Only the command frames are 12 bytes long, so the length tells whether the row has
    // parameters to take from its frame.
    station.CommandParamA.set(c.frame.size() == 12 ? c.frame[9] : 0);
    station.CommandParamB.set(c.frame.size() == 12 ? c.frame[8] : 0);
    uint16_t requests_before = station.RequestCount.get();
    size_t seen = peer->requests.size();
    // The read's count is taken from the low byte alone, which is enough for rows below 256
    // registers. The write row's values and address are fixed here and must match its frame.
    uint16_t result = c.op == 0   ? Read(c.frame[6], static_cast<uint16_t>(c.frame[3] << 8 | c.frame[4]))
                      : c.op == 1 ? Write({0xE123, 0x0000}, 640)
                                  : Command(1);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(peer->requests.size(), seen + 1);
    EXPECT_EQ(peer->requests.back().bytes, c.frame);
    EXPECT_EQ(station.Sequence.get(), c.frame[0]);
    EXPECT_EQ(station.RequestLength.get(), c.request_length);
    EXPECT_EQ(station.ResponseLength.get(), c.response_length);
    EXPECT_EQ(station.RequestCount.get(), requests_before + c.request_count_step);
  }
}

// The read of 10 sets 2 * 10 + 7 = 27, and the command must not replace it with a length of its
// own.
TEST_F(Link, CommandLeavesResponseLengthAsTheLastBlockRequestSetIt) {
  station.CommandParamA.set(1);
  ASSERT_EQ(Read(10, 0), 0);
  ASSERT_EQ(station.ResponseLength.get(), 27);
  EXPECT_EQ(Command(1), 0);
  EXPECT_EQ(station.ResponseLength.get(), 27);
  ASSERT_EQ(peer->commands.size(), 1u);
}

// A long read is split into consecutive requests whose replies are joined into one block. For 87
// registers from 300 the requests start at 300, 343 and 386 and ask for 43, 43 and 1.
TEST_F(Link, ReadsInRequestsOfAtMost43Registers) {
  std::vector<uint16_t> bank(200);
  std::iota(bank.begin(), bank.end(), 0x1000);
  test::StoreRegisters(*peer, 300, bank);
  struct Case {
    uint16_t count;
    std::vector<std::pair<uint16_t, uint16_t>> requests;  // first, n
  } cases[] = {
      {43, {{300, 43}}},
      {44, {{300, 43}, {343, 1}}},
      {86, {{300, 43}, {343, 43}}},
      {87, {{300, 43}, {343, 43}, {386, 1}}},
      {0, {{300, 0}}},  // one request for nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The peer's request list grows over the whole test, so each row compares only what was added
    // after this point.
    size_t seen = peer->requests.size();
    ASSERT_EQ(Read(c.count, 300), 0);
    ASSERT_EQ(peer->requests.size(), seen + c.requests.size());
    for (size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(peer->requests[seen + i].first(), c.requests[i].first);
      EXPECT_EQ(peer->requests[seen + i].count(), c.requests[i].second);
    }
    // The count covers the joined block and not the last chunk: 44 registers give 91 even though
    // the second reply brought just one.
    EXPECT_EQ(station.ReceivedCount.get(), 3 + 2 * c.count);
    EXPECT_EQ(Received(), std::vector<uint16_t>(bank.begin(), bank.begin() + c.count));
  }
}

// 100 registers split as 43 + 43 + 14. Each chunk moves both the address and the place in the
// source values, so the third starts at 640 + 86 = 726 with value 86.
TEST_F(Link, WritesOneHundredRegistersInThreeRequests) {
  std::vector<uint16_t> values(100);
  std::iota(values.begin(), values.end(), 0);
  EXPECT_EQ(Write(values, 640), 0);
  std::vector<const test::Frame*> writes = peer->Writes();
  ASSERT_EQ(writes.size(), 3u);
  struct Chunk {
    uint16_t first, n, first_value;
  } chunks[] = {{640, 43, 0}, {683, 43, 43}, {726, 14, 86}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const test::Frame& f = *writes[i];
    EXPECT_EQ(f.first(), chunks[i].first);
    EXPECT_EQ(f.count(), chunks[i].n);
    EXPECT_EQ(f.bytes.size(), 2u * chunks[i].n + 11);
    // Bytes 7 and 8 hold the data length in bytes, high byte first: 86 for a full chunk and 28 for
    // the last.
    EXPECT_EQ(f.bytes[7] << 8 | f.bytes[8], 2 * chunks[i].n);
    EXPECT_EQ(f.bytes[9] << 8 | f.bytes[10], chunks[i].first_value);
  }
  EXPECT_EQ(std::vector<uint16_t>(peer->registers.begin() + 640, peer->registers.begin() + 740), values);
  EXPECT_EQ(station.RequestCount.get(), 3);
}

// A write in several chunks is not all or nothing: the first chunk has been answered by the time
// the second fails, and the third is never sent.
TEST_F(Link, WriteEndsAtTheFirstChunkThatTimesOut) {
  // Returning false withholds the reply. The list already holds the current request when the hook
  // runs, so a size of 2 means the second chunk.
  peer->on_request = [this](const test::Frame&, std::vector<uint8_t>&) { return peer->requests.size() != 2; };
  std::vector<uint16_t> values(100, 7);
  test::JobResult outcome = RunOnLibraryThread(
      [&] { return WriteRegisters(station, values.data(), static_cast<uint16_t>(values.size()), 640); });
  EXPECT_EQ(outcome.result, 1);
  ASSERT_EQ(peer->requests.size(), 2u);
  // The first reply wakes the link in the card's pass that carried the first
  // chunk; the second chunk is placed then and waited for in full.
  EXPECT_EQ(outcome.done_tick, peer->requests[0].tick + reply_wait_ms);
}

// A timeout is reported at exactly reply_wait_ms after the start, and the link does not try again
// with a new request.
TEST_F(Link, SilentStationTimesOutAfterTheReplyWait) {
  peer->silent = true;
  uint32_t start = PlatformTickCount();
  test::JobResult outcome = RunOnLibraryThread([&] { return ReadRegisters(station, 3, 0x500); });
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.done_tick, start + reply_wait_ms);
  // The request stays in place and keeps being carried.
  EXPECT_EQ(station.RequestLength.get(), 9);
  EXPECT_EQ(peer->requests.size(), 1u);
}

// The size is checked before anything changes: no time passes, no number is used up and nothing is
// counted.
TEST_F(Link, ReadThatWouldNotFitTheReceiveBufferIsRefusedUnsent) {
  station.Sequence.set(40);
  uint32_t start = PlatformTickCount();
  test::JobResult outcome = RunOnLibraryThread([&] { return ReadRegisters(station, input_block_registers_max + 1, 0); });
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.done_tick, start);
  EXPECT_TRUE(peer->requests.empty());
  EXPECT_EQ(station.Sequence.get(), 40);
  EXPECT_EQ(station.RequestCount.get(), 0);
  // The largest count guards the check against 16-bit arithmetic: 3 + 2 * 65535 is 131073, which
  // would wrap to 1 and seem to fit.
  EXPECT_EQ(Read(0xFFFF, 0), 1);
  EXPECT_TRUE(peer->requests.empty());
}

// Together with the refusal above this fixes the limit from both sides: the 3 leading bytes and
// two per register use up the receive buffer exactly.
TEST_F(Link, LargestInputBlockFillsTheReceiveBuffer) {
  for (int k = 0; k < input_block_registers_max; ++k) peer->registers[k] = static_cast<uint16_t>(k * 7 + 1);
  ASSERT_EQ(Read(input_block_registers_max, 0), 0);
  EXPECT_EQ(station.ReceivedCount.get(), receive_buffer_bytes);
  // Adding 42 before dividing rounds up, so a partly filled last chunk counts as a request.
  EXPECT_EQ(peer->requests.size(), static_cast<size_t>((input_block_registers_max + 42) / 43));
  std::vector<uint16_t> received = Received();
  ASSERT_EQ(received.size(), static_cast<size_t>(input_block_registers_max));
  EXPECT_EQ(received.back(), static_cast<uint16_t>((input_block_registers_max - 1) * 7 + 1));
}

// Zero is an ordinary sequence number, and a reply carrying it is accepted like the others.
TEST_F(Link, SequenceWrapsFrom255To0) {
  StoreRelaxed(InputImage()[station.InputOffset], uint8_t{0x77});
  station.Sequence.set(254);
  ASSERT_EQ(Read(1, 0), 0);
  ASSERT_EQ(Read(1, 0), 0);
  ASSERT_EQ(Read(1, 0), 0);
  ASSERT_EQ(peer->requests.size(), 3u);
  EXPECT_EQ(peer->requests[0].bytes[0], 255);
  EXPECT_EQ(peer->requests[1].bytes[0], 0);
  EXPECT_EQ(peer->requests[2].bytes[0], 1);
}

// Only the candidate, current + 1 in 8 bits, is compared with the first byte of the station's
// input image. One extra step is enough because one reply sits there: 255 with 0 in the window
// gives 1, and 254 with 255 gives 0. A match with the current number changes nothing, as in the
// last row.
TEST_F(Link, NextSequenceSkipsTheReplyStillInTheWindow) {
  struct Case {
    uint8_t current, in_window, next;
  } cases[] = {{5, 9, 6}, {5, 6, 7}, {255, 0, 1}, {255, 7, 0}, {254, 255, 0}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.current) << " with " << int(c.in_window) << " in the window");
    StoreRelaxed(InputImage()[station.InputOffset], c.in_window);
    EXPECT_EQ(NextSequence(station, c.current), c.next);
  }
}

// A station that answered once and then fell silent leaves its reply in the
// image, and the card re-signals it whenever Sequence comes round to it. No
// request may carry that number again while the reply is there.
TEST_F(Link, StaleReplyNeverMatchesAfterSequenceWraps) {
  peer->registers[0] = 0x1111;
  ASSERT_EQ(Read(1, 0), 0);
  ASSERT_EQ(peer->requests[0].bytes[0], 1);
  peer->silent = true;
  peer->registers[0] = 0x2222;
  // 300 silent reads are more than one full round of the 8-bit number. A result of 0 here would
  // mean the old reply had been accepted as the answer to a new request.
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(Read(1, 0), 1);
  }
  // Request i carries i + 1 up to index 254. After 0 at index 255 the number 1 is passed over,
  // since the first reply still holds it.
  ASSERT_EQ(peer->requests.size(), 301u);
  for (size_t i = 1; i < peer->requests.size(); ++i) EXPECT_NE(peer->requests[i].bytes[0], 1) << i;
  // 2 to 255, then 0, 2, ...
  EXPECT_EQ(peer->requests[254].bytes[0], 255);
  EXPECT_EQ(peer->requests[255].bytes[0], 0);
  EXPECT_EQ(peer->requests[256].bytes[0], 2);
}

TEST_F(Link, StaleReplyMatchingTheOldSequenceIsSkippedOnce) {
  ASSERT_EQ(Read(1, 0), 0);  // carries 1; its reply stays in the window
  station.Sequence.set(0);   // the next number would be 1 again
  peer->silent = true;
  test::JobResult outcome = RunOnLibraryThread([&] { return ReadRegisters(station, 1, 0); });
  EXPECT_EQ(outcome.result, 1);
  // The skipped-to number is stored as the current one, so the reply check and the next request go
  // on from 2.
  EXPECT_EQ(station.Sequence.get(), 2);
  EXPECT_EQ(peer->requests.back().bytes[0], 2);
}

// One damaged reply and the result it must lead to. Rows expecting 0 mark bytes that the link does
// not compare: 3 and 4 of a read reply, 3 and 6 of a write reply and 5 of a command reply,
// provided the CRC fits.
struct CheckCase {
  const char* name;
  int op;            // 0 read, 1 write, 2 command
  int byte;          // reply byte changed, or -1 for the CRC's low byte
  // With the CRC made right again, only the check on the changed byte itself can fail the
  // operation; left alone, the CRC check has to catch the change.
  bool fix_crc;      // recompute the CRC after the change
  uint16_t result;
};

class ReplyChecks : public Link, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ReplyChecks, FirstMismatchFailsTheOperation) {
  const CheckCase& c = GetParam();
  // The card here wakes the link whatever the first byte. A reply whose first
  // byte is not the current Sequence is never taken (the link waits on for
  // one that is, and times out); the other bytes are the operation's checks.
  card->signal_always = true;
  peer->on_request = [&](const test::Frame&, std::vector<uint8_t>& reply) {
    // The CRC is the last two bytes of the reply, low byte first, so its low byte is at size - 2
    // whatever the length.
    size_t at = c.byte >= 0 ? static_cast<size_t>(c.byte) : reply.size() - 2;
    // XOR with a nonzero constant changes the byte whatever it held, so no row can pass by leaving
    // the reply as it was.
    reply[at] = static_cast<uint8_t>(reply[at] ^ 0x5A);
    if (c.fix_crc) test::FixCrc(reply);
    return true;
  };
  // A must be in range or the command would be refused unsent, and the rows expecting 1 would pass
  // without a reply being checked.
  station.CommandParamA.set(3);
  uint16_t result = c.op == 0 ? Read(2, 0) : c.op == 1 ? Write({1, 2}, 640) : Command(1);
  EXPECT_EQ(result, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Link, ReplyChecks,
    ::testing::Values(CheckCase{"read_sequence", 0, 0, true, 1}, CheckCase{"read_address", 0, 1, true, 1},
                      CheckCase{"read_function", 0, 2, true, 1}, CheckCase{"read_crc", 0, -1, false, 1},
                      CheckCase{"read_data_crc", 0, 5, false, 1}, CheckCase{"read_bytes_3_4", 0, 3, true, 0},
                      CheckCase{"read_byte_4", 0, 4, true, 0}, CheckCase{"write_sequence", 1, 0, true, 1},
                      CheckCase{"write_address", 1, 1, true, 1}, CheckCase{"write_function", 1, 2, true, 1},
                      CheckCase{"write_crc", 1, -1, false, 1}, CheckCase{"write_byte_3", 1, 3, true, 0},
                      CheckCase{"write_byte_6", 1, 6, true, 0}, CheckCase{"command_sequence", 2, 0, true, 1},
                      CheckCase{"command_address", 2, 1, true, 1}, CheckCase{"command_function", 2, 2, true, 1},
                      CheckCase{"command_crc", 2, -1, false, 1}, CheckCase{"command_byte_5", 2, 5, true, 0}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// With the card signalling normally, a reply that is valid except for its number is no better than
// silence, and the full wait runs out.
TEST_F(Link, ReplyWithAnotherSequenceNeverWakesTheLink) {
  peer->on_request = [](const test::Frame&, std::vector<uint8_t>& reply) {
    reply[0] = static_cast<uint8_t>(reply[0] + 1);
    test::FixCrc(reply);
    return true;
  };
  uint32_t start = PlatformTickCount();
  test::JobResult outcome = RunOnLibraryThread([&] { return ReadRegisters(station, 2, 0); });
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.done_tick, start + reply_wait_ms);
}

TEST_F(Link, AWakeUpForTheOldReplyDoesNotEndTheWait) {
  // The card signals on every pass; the station answers each request one
  // pass late, so the first wake-up after a request finds the old reply.
  card->signal_always = true;
  int calls = 0;
  // Odd calls withhold the reply and even calls give it. Each operation uses two calls, so the
  // write further down meets the same delay as the read.
  peer->on_request = [&](const test::Frame&, std::vector<uint8_t>&) { return ++calls % 2 == 0; };
  uint32_t start = PlatformTickCount();
  test::JobResult outcome = RunOnLibraryThread([&] { return ReadRegisters(station, 2, 0); });
  EXPECT_EQ(outcome.result, 0);
  EXPECT_LT(outcome.done_tick - start, 100u);
  EXPECT_EQ(Write({7, 8}, 640), 0);
  EXPECT_EQ(peer->registers[640], 7);
}

TEST_F(Link, AStaleWakeUpWithNoReplyEndsTheWaitAtItsOwnTwoSeconds) {
  // One wake-up 1000 ms into the wait with nothing new in the window: the
  // wait goes on for what is left of the request's 2000 ms, not afresh.
  peer->silent = true;
  const uint32_t start = PlatformTickCount();
  ASSERT_TRUE(platform::StartThread(
      [](void* event) {
        platform::Sleep(1000);
        platform::SignalEvent(static_cast<platform::Event*>(event));
      },
      station.ResponseEvent));
  test::JobResult outcome = RunOnLibraryThread([&] { return ReadRegisters(station, 3, 0x500); });
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.done_tick, start + reply_wait_ms);
}

// A command goes out only when pending is exactly 1, A is 1 to 32 and B is 0 to 32. The rows sit
// on both sides of these limits, apart from A having no row for values beyond 33.
TEST_F(Link, CommandParametersOutOfRangeSendNothing) {
  struct Case {
    int32_t pending;
    uint8_t a, b;
    bool sent;
  } cases[] = {
      {1, 0, 0, false}, {1, 33, 0, false}, {1, 5, 33, false}, {0, 5, 5, false}, {2, 5, 5, false},
      {1, 32, 32, true}, {1, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pending << " A " << int(c.a) << " B " << int(c.b));
    station.CommandParamA.set(c.a);
    station.CommandParamB.set(c.b);
    uint8_t sequence = station.Sequence.get();
    size_t seen = peer->requests.size();
    uint32_t start = PlatformTickCount();
    test::JobResult outcome = RunOnLibraryThread([&] { return SendStationCommand(station, c.pending); });
    EXPECT_EQ(outcome.result, c.sent ? 0 : 1);
    EXPECT_EQ(peer->requests.size(), seen + (c.sent ? 1 : 0));
    // A refused command returns at once and leaves the sequence number for the next request.
    if (!c.sent) {
      EXPECT_EQ(outcome.done_tick, start);
      EXPECT_EQ(station.Sequence.get(), sequence);
    } else {
      EXPECT_EQ(peer->commands.back().parameter_a, c.a);
      EXPECT_EQ(peer->commands.back().parameter_b, c.b);
    }
  }
  // Holds even though two of the rows were sent, because commands do not count as requests.
  EXPECT_EQ(station.RequestCount.get(), 0);
}

// The request is refused whole, not cut short: its first five bytes would still fit, the fifth in
// the last byte of the image, and that byte must keep its value.
TEST_F(Link, RequestOutsideTheImageIsNeverPlaced) {
  station.OutputOffset = image_half_bytes - 5;  // a 9-byte request would pass the end
  station.InputOffset = image_half_bytes - 5;
  uint8_t before = LoadRelaxed(OutputImage()[image_half_bytes - 1]);
  EXPECT_EQ(RunOnLibraryThread([&] { return ReadRegisters(station, 1, 0); }).result, 1);
  EXPECT_EQ(LoadRelaxed(OutputImage()[image_half_bytes - 1]), before);
}

}  // namespace
}  // namespace pb
