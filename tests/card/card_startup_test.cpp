// Card start-up in virtual time against the simulated card: resets, the four
// messages, and the attempts, to the tick.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/ProfibusDrv.h"
#include "card/card_startup.h"
#include "card/card_thread.h"
#include "card/support/dpm_trace.h"
#include "iodb/iodb.h"
#include "platform/platform.h"
#include "sim/master_card.h"

namespace pb {
namespace {

using sim::MasterCardOptions;
using sim::PortAccess;
using test::Transfer;

constexpr uint32_t start = 20000;
constexpr uint32_t attempt_ms = 4 * (100 + 300) + 3 * 1000;  // four message steps, three gaps
constexpr uint32_t reset_cycle_ms = 500 + 500 + 2000;

// A transfer without its bytes: what was moved where, and when.
struct Op {
  uint32_t tick;
  bool write;
  uint16_t address;
  size_t length;
  bool operator==(const Op&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Op& op) {
  return out << "{" << op.tick << (op.write ? " W " : " R ") << std::hex << op.address << std::dec << " x"
             << op.length << "}";
}

std::vector<Op> Ops(const std::vector<Transfer>& transfers) {
  std::vector<Op> ops;
  for (const Transfer& t : transfers) ops.push_back(Op{t.tick, t.write, t.address, t.bytes.size()});
  return ops;
}

void Append(std::vector<Op>& to, const std::vector<Op>& more) { to.insert(to.end(), more.begin(), more.end()); }

Op Read(uint32_t tick, uint16_t address, size_t length = 1) { return Op{tick, false, address, length}; }
Op Write(uint32_t tick, uint16_t address, size_t length = 1) { return Op{tick, true, address, length}; }

// A message step whose mailbox is free and whose reply is waiting 400 ms later.
std::vector<Op> MessageStep(uint32_t at, size_t length) {
  return {Read(at, 0xFFE),       Read(at, 0xFFF),       Write(at, 0xC00, length), Read(at, 0xFFE),
          Write(at, 0xFFE),      Read(at + 400, 0xFFE), Read(at + 400, 0xFFF),    Read(at + 400, 0xD20, 100),
          Read(at + 400, 0xFFE), Write(at + 400, 0xFFE)};
}

// One attempt on a card whose flag bytes read 0 and that answers every message.
std::vector<Op> CleanAttempt(uint32_t at) {
  std::vector<Op> ops = {Read(at, 0xFFE), Read(at, 0xFFF)};
  const size_t lengths[4] = {16, 38, 50, 16};
  for (int m = 0; m < 4; ++m) Append(ops, MessageStep(at + 1400 * m, lengths[m]));
  ops.push_back(Read(at + attempt_ms, 0xFFF));  // running?
  return ops;
}

// The flag reads that find a byte nonzero, and the dummy read of the window
// port, which shows the last column of the flag page.
std::vector<Op> FlagsNonzeroThenDummyRead(uint32_t at) { return {Read(at, 0xFFE), Read(at, 0xFFF), Read(at, 0xFF0)}; }

class CardStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseVirtualTime(start);
    ResetIodbForTest();
  }
  void TearDown() override { PlatformUsePortDevice(nullptr); }

  void UseCard(const MasterCardOptions& options) {
    card_ = std::make_unique<sim::MasterCard>(&PlatformTickCount, options);
    device_ = card_->Device();
    PlatformUsePortDevice(&device_);
  }
  std::vector<Transfer> Transfers() const { return test::Transfers(card_->Accesses()); }

  std::unique_ptr<sim::MasterCard> card_;
  PlatformPortDevice device_{};
};

TEST_F(CardStartupTest, CleanCardStartsWithoutResetInOneAttempt) {
  UseCard({});
  StartCard();
  EXPECT_EQ(PlatformTickCount(), start + attempt_ms);
  EXPECT_EQ(Db().CardStarted.get(), 1);
  EXPECT_TRUE(card_->Running());
  EXPECT_EQ(card_->Resets(), 0);

  const std::vector<Transfer> transfers = Transfers();
  EXPECT_EQ(Ops(transfers), CleanAttempt(start));
  EXPECT_TRUE(test::OfPort(card_->Accesses(), sim::card_reset_register_port).empty());

  // Messages byte for byte, and the toggles of HostFlags bits 7 and 6.
  std::vector<std::vector<uint8_t>> messages;
  std::vector<uint8_t> host_flags;
  for (const Transfer& t : transfers) {
    if (t.write && t.address == 0xC00) messages.push_back(t.bytes);
    if (t.write && t.address == 0xFFE) host_flags.push_back(t.bytes[0]);
  }
  ASSERT_EQ(messages.size(), 4u);
  for (int m = 0; m < 4; ++m) {
    auto expected = sim::MasterCard::StartupMessage(m);
    EXPECT_EQ(messages[m], std::vector<uint8_t>(expected.begin(), expected.end())) << "message " << m + 1;
  }
  EXPECT_EQ(host_flags, (std::vector<uint8_t>{0x80, 0xC0, 0x40, 0x00, 0x80, 0xC0, 0x40, 0x00}));

  // Messages 1 and 4 differ in byte 5 alone.
  for (size_t i = 0; i < 16; ++i)
    if (i != 5) {
      EXPECT_EQ(messages[0][i], messages[3][i]) << i;
    }
  EXPECT_EQ(messages[0][5], 0x01);
  EXPECT_EQ(messages[3][5], 0x03);

  EXPECT_EQ(transfers.back(), (Transfer{start + attempt_ms, false, 0xFFF, {sim::card_running_bit}}));
}

TEST_F(CardStartupTest, EitherFlagByteNonzeroCostsOneResetCycle) {
  struct Case {
    uint8_t host, device;
  } cases[] = {{0x00, 0x10}, {0x80, 0x00}, {0x00, 0x01}, {0x16, 0xD6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.host) << " " << int(c.device));
    const uint32_t at = PlatformTickCount();
    MasterCardOptions options;
    options.power_on_host_flags = c.host;
    options.power_on_device_flags = c.device;
    UseCard(options);
    Db().CardStarted.set(0);
    StartCard();
    EXPECT_EQ(PlatformTickCount(), at + reset_cycle_ms + attempt_ms);
    EXPECT_EQ(Db().CardStarted.get(), 1);
    EXPECT_EQ(card_->Resets(), 1);
    EXPECT_EQ(test::OfPort(card_->Accesses(), 0x241),
              (std::vector<PortAccess>{{at + 500, 0x241, 0x5A, true}, {at + 1000, 0x241, 0x00, true}}));
    std::vector<Op> expected = FlagsNonzeroThenDummyRead(at);
    Append(expected, CleanAttempt(at + reset_cycle_ms));
    EXPECT_EQ(Ops(Transfers()), expected);
  }
}

TEST_F(CardStartupTest, ResetRepeatsUntilBothFlagBytesReadZero) {
  MasterCardOptions options;
  options.power_on_host_flags = 0x96;
  options.power_on_device_flags = 0x16;
  options.resets_ignored = 2;
  UseCard(options);
  StartCard();
  EXPECT_EQ(PlatformTickCount(), start + 3 * reset_cycle_ms + attempt_ms);
  EXPECT_EQ(card_->Resets(), 3);

  std::vector<PortAccess> expected_resets;
  std::vector<Op> expected;
  for (uint32_t cycle = 0; cycle < 3; ++cycle) {
    const uint32_t at = start + cycle * reset_cycle_ms;
    expected_resets.push_back({at + 500, 0x241, 0x5A, true});
    expected_resets.push_back({at + 1000, 0x241, 0x00, true});
    Append(expected, FlagsNonzeroThenDummyRead(at));
  }
  Append(expected, CleanAttempt(start + 3 * reset_cycle_ms));
  EXPECT_EQ(test::OfPort(card_->Accesses(), 0x241), expected_resets);
  EXPECT_EQ(Ops(Transfers()), expected);

  // The dummy reads are plain window reads, not transfers of the library's.
  auto window_reads = test::OfPort(card_->Accesses(), 0x220);
  ASSERT_GE(window_reads.size(), 3u);
  for (uint32_t cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(window_reads[cycle].tick, start + cycle * reset_cycle_ms);
}

// Message 1 stays in the mailbox for 1500 ms, so the mailbox is busy when
// message 2 is due: message 2 is skipped, message 3 follows as planned, and
// the card, having seen 1, 3, 4, does not run.
TEST_F(CardStartupTest, BusyMailboxSkipsAMessageAndCostsAnAttempt) {
  MasterCardOptions options;
  options.busy_messages = 1;
  options.mailbox_busy_ms = 1500;
  UseCard(options);
  StartCard();

  const std::vector<Transfer> transfers = Transfers();
  std::vector<Op> first_attempt = {Read(start, 0xFFE), Read(start, 0xFFF)};
  Append(first_attempt, {Read(start, 0xFFE), Read(start, 0xFFF), Write(start, 0xC00, 16), Read(start, 0xFFE),
                         Write(start, 0xFFE)});
  Append(first_attempt, {Read(start + 400, 0xFFE), Read(start + 400, 0xFFF)});    // no reply yet
  Append(first_attempt, {Read(start + 1400, 0xFFE), Read(start + 1400, 0xFFF)});  // busy: message 2 skipped
  Append(first_attempt, {Read(start + 1800, 0xFFE), Read(start + 1800, 0xFFF), Read(start + 1800, 0xD20, 100),
                         Read(start + 1800, 0xFFE), Write(start + 1800, 0xFFE)});  // the reply to message 1
  Append(first_attempt, MessageStep(start + 2800, 50));
  Append(first_attempt, MessageStep(start + 4200, 16));
  first_attempt.push_back(Read(start + attempt_ms, 0xFFF));
  const std::vector<Op> ops = Ops(transfers);
  ASSERT_GE(ops.size(), first_attempt.size());
  EXPECT_EQ(std::vector<Op>(ops.begin(), ops.begin() + first_attempt.size()), first_attempt);

  auto message_3 = sim::MasterCard::StartupMessage(2);
  const std::vector<uint8_t> message_3_bytes(message_3.begin(), message_3.end());
  int messages_3 = 0;
  for (const Transfer& t : transfers)
    if (t.write && t.address == 0xC00 && t.tick == start + 2800 && t.bytes == message_3_bytes) ++messages_3;
  EXPECT_EQ(messages_3, 1);
  EXPECT_EQ(transfers[first_attempt.size() - 1].bytes, std::vector<uint8_t>{0xC0});  // not running

  // HostFlags bit 7 was toggled three times, so the next attempt resets first.
  const uint32_t second = start + attempt_ms;
  EXPECT_EQ(test::OfPort(card_->Accesses(), 0x241),
            (std::vector<PortAccess>{{second + 500, 0x241, 0x5A, true}, {second + 1000, 0x241, 0x00, true}}));
  EXPECT_EQ(PlatformTickCount(), second + reset_cycle_ms + attempt_ms);
  EXPECT_EQ(Db().CardStarted.get(), 1);
}

// After a complete sequence that did not make the card run, both flag bytes
// are back at 0, so the second attempt follows at once, without a reset.
TEST_F(CardStartupTest, CardThatRunsOnlyAtTheSecondAttemptIsNotReset) {
  MasterCardOptions options;
  options.startups_ignored = 1;
  UseCard(options);
  StartCard();
  EXPECT_EQ(PlatformTickCount(), start + 2 * attempt_ms);
  std::vector<Op> expected = CleanAttempt(start);
  Append(expected, CleanAttempt(start + attempt_ms));
  const std::vector<Transfer> transfers = Transfers();
  EXPECT_EQ(Ops(transfers), expected);
  EXPECT_TRUE(test::OfPort(card_->Accesses(), 0x241).empty());
  // CardRunning is read once per attempt: 0 after the first, bit 4 after the second.
  EXPECT_EQ(transfers[CleanAttempt(start).size() - 1].bytes, std::vector<uint8_t>{0x00});
  EXPECT_EQ(transfers.back().bytes, std::vector<uint8_t>{0x10});
  EXPECT_EQ(card_->StartupsCompleted(), 2);
}

TEST_F(CardStartupTest, CardThatNeverRunsKeepsTheCardThreadInStartUp) {
  MasterCardOptions options;
  options.startups_ignored = sim::card_always;
  UseCard(options);
  ASSERT_TRUE(platform::StartThread(CardThread, nullptr));
  PlatformAdvance(10 * attempt_ms);
  EXPECT_EQ(Db().CardStarted.get(), 0);
  EXPECT_EQ(card_->StartupsCompleted(), 10);
  EXPECT_EQ(card_->Resets(), 0);
}

TEST_F(CardStartupTest, StuckFlagBytesKeepTheResetLoopGoing) {
  MasterCardOptions options;
  options.power_on_device_flags = 0x08;  // a bit the firmware does not act on
  options.resets_ignored = sim::card_always;
  UseCard(options);
  ASSERT_TRUE(platform::StartThread(CardThread, nullptr));
  PlatformAdvance(10 * reset_cycle_ms - 1);
  EXPECT_EQ(Db().CardStarted.get(), 0);
  EXPECT_EQ(card_->Resets(), 10);
  EXPECT_EQ(card_->MessagesTaken(), 0);
  for (const Transfer& t : Transfers()) EXPECT_FALSE(t.write) << t.address;  // no message ever posted
}

TEST_F(CardStartupTest, MissingRepliesAndAFullMailboxAreNotReported) {
  MasterCardOptions options;
  options.busy_messages = sim::card_always;  // the card never takes a message
  UseCard(options);
  ASSERT_TRUE(platform::StartThread(CardThread, nullptr));
  PlatformAdvance(attempt_ms);
  // Message 1 went in; 2 to 4 found the mailbox busy; no reply was ever taken.
  int messages = 0;
  for (const Transfer& t : Transfers()) {
    if (t.write && t.address == 0xC00) ++messages;
    EXPECT_NE(t.address, 0xD20);
  }
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(Db().CardStarted.get(), 0);
}

}  // namespace
}  // namespace pb
