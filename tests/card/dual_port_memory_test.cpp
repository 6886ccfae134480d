// Paged access to the card's memory and the flag-byte operations, checked
// port access by port access against a DPM without firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/ProfibusDrv.h"
#include "card/dual_port_memory.h"
#include "card/support/dpm_trace.h"

namespace pb {
namespace {

using sim::PortAccess;
using test::Transfer;

// Tick the virtual clock shows when a test begins. Expected accesses carry it unchanged, so a
// comparison also fails if an operation sleeps before touching a port.
constexpr uint32_t start = 7000;

PortAccess Out(uint16_t port, uint8_t value) { return PortAccess{start, port, value, true}; }
PortAccess In(uint16_t port, uint8_t value) { return PortAccess{start, port, value, false}; }

// Installs a recording memory as the port device under a virtual clock. Tests compare both the
// memory contents and the recorded port accesses, so a right result reached through the wrong port
// sequence still fails.
class DpmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseVirtualTime(start);
    // Address 0 holds 3, address 1 holds 10, and so on modulo 256. As 7 is odd, the pattern
    // repeats only after 256 bytes, so a read that is off by a column or a page returns a
    // different value.
    for (int i = 0; i < sim::card_dpm_bytes; ++i) dpm_.dpm[i] = static_cast<uint8_t>(i * 7 + 3);
    device_ = dpm_.Device();
    PlatformUsePortDevice(&device_);
  }
  // The installed device is a member of the fixture, so it has to be uninstalled before the
  // fixture is destroyed.
  void TearDown() override { PlatformUsePortDevice(nullptr); }

  // Writes the array directly instead of going through the ports, so preparing the flags leaves no
  // entry in the access record.
  void SetFlags(uint8_t host, uint8_t device) {
    dpm_.dpm[sim::card_host_flags] = host;
    dpm_.dpm[sim::card_device_flags] = device;
  }
  // Groups the recorded port accesses into transfers and empties the record, so the next call sees
  // only what happened since this one.
  std::vector<Transfer> TakeTransfers() {
    auto transfers = test::Transfers(dpm_.accesses);
    dpm_.accesses.clear();
    return transfers;
  }

  // Takes the platform's tick function, which is how recorded accesses get virtual time stamps.
  test::PlainDpm dpm_{&PlatformTickCount};
  PlatformPortDevice device_{};
};

TEST(SwapBytes16, StoresWordsHighByteFirst) {
  uint16_t words[3] = {0x0001, 0x4001, 0x1234};
  SwapBytes16(words, 2);
  uint8_t bytes[6];
  std::memcpy(bytes, words, sizeof(bytes));
  // The byte order assumes a little-endian host: 0x0001 lies in memory as 01 00 and becomes 00 01,
  // while the unswapped 0x1234 stays 34 12.
  const uint8_t expected[6] = {0x00, 0x01, 0x40, 0x01, 0x34, 0x12};  // the third word is left alone
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(bytes)));
}

TEST(SwapBytes16, CountOfZeroOrLessDoesNothing) {
  // Negative counts matter because, treated as unsigned, they would become huge and run past the
  // two words.
  for (int32_t count : {0, -1, -32768}) {
    uint16_t words[2] = {0x1234, 0xABCD};
    SwapBytes16(words, count);
    EXPECT_EQ(words[0], 0x1234) << count;
    EXPECT_EQ(words[1], 0xABCD) << count;
  }
}

TEST_F(DpmTest, OneByteReadsSelectThePageThenReadOneWindowPort) {
  struct Case {
    uint32_t address;
    uint8_t page;
    uint16_t port;
  } cases[] = {{0xFFF, 0xFF, 0x23E}, {0xFE3, 0xFE, 0x226}, {0x000, 0x00, 0x220}, {0x600, 0x60, 0x220}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    uint8_t byte = 0;
    DpmRead(c.address, 1, &byte);
    EXPECT_EQ(byte, dpm_.dpm[c.address]);
    EXPECT_EQ(dpm_.accesses, (std::vector<PortAccess>{Out(0x240, c.page), In(c.port, byte)}));
    dpm_.accesses.clear();
  }
}

TEST_F(DpmTest, HundredByteReadWalksPagesD2ToD8) {
  uint8_t reply[100] = {};
  DpmRead(0xD20, 100, reply);
  std::vector<PortAccess> expected;
  for (uint8_t page = 0xD2; page <= 0xD8; ++page) {
    expected.push_back(Out(0x240, page));
    // Six full pages cover 96 of the 100 bytes, which leaves four for page 0xD8.
    const int columns = page == 0xD8 ? 4 : 16;
    for (int j = 0; j < columns; ++j) {
      const uint16_t port = static_cast<uint16_t>(0x220 + 2 * j);
      expected.push_back(In(port, dpm_.dpm[page * 16 + j]));
    }
  }
  EXPECT_EQ(dpm_.accesses, expected);
  EXPECT_EQ(0, std::memcmp(reply, dpm_.dpm + 0xD20, sizeof(reply)));
}

TEST_F(DpmTest, TransferFromMidPageContinuesAtColumnZeroOfTheNextPage) {
  const uint8_t source[3] = {0xA1, 0xB2, 0xC3};
  DpmWrite(0x60F, 3, source);
  EXPECT_EQ(dpm_.accesses, (std::vector<PortAccess>{Out(0x240, 0x60), Out(0x23E, 0xA1), Out(0x240, 0x61),
                                                    Out(0x220, 0xB2), Out(0x222, 0xC3)}));
  EXPECT_EQ(dpm_.dpm[0x60E], static_cast<uint8_t>(0x60E * 7 + 3));  // untouched on either side
  EXPECT_EQ(dpm_.dpm[0x60F], 0xA1);
  EXPECT_EQ(dpm_.dpm[0x610], 0xB2);
  EXPECT_EQ(dpm_.dpm[0x611], 0xC3);
  EXPECT_EQ(dpm_.dpm[0x612], static_cast<uint8_t>(0x612 * 7 + 3));

  uint8_t back[3] = {};
  DpmRead(0x60F, 3, back);
  EXPECT_EQ(0, std::memcmp(back, source, 3));
}

TEST_F(DpmTest, PageNumberWrapsPastTheLastPage) {
  uint8_t bytes[3] = {};
  // Two bytes fit in page 0xFF. The third has address 0x1000, whose page number is cut to eight
  // bits, so it comes from address 0x000.
  DpmRead(0xFFE, 3, bytes);
  EXPECT_EQ(dpm_.accesses, (std::vector<PortAccess>{Out(0x240, 0xFF), In(0x23C, dpm_.dpm[0xFFE]),
                                                    In(0x23E, dpm_.dpm[0xFFF]), Out(0x240, 0x00),
                                                    In(0x220, dpm_.dpm[0x000])}));
}

// Whole pages and parts of pages, at every kind of start and end: the port
// sequence is the page register before each page's first byte, then one
// window port per byte in address order.
TEST_F(DpmTest, TransfersOfAnyStartAndLengthFollowTheAddressOrder) {
  struct Case {
    uint32_t address;
    uint16_t length;
  } cases[] = {{0x000, 15}, {0x000, 16}, {0x000, 17},  {0x010, 32},  {0x011, 31},  {0x01F, 18},
               {0x5F0, 16}, {0x5F1, 47}, {0x600, 112}, {0x60A, 112}, {0xFE0, 48},  {0xFF1, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " length " << std::dec << c.length);
    std::vector<PortAccess> expected_read, expected_write;
    std::vector<uint8_t> source(c.length);
    for (uint16_t i = 0; i < c.length; ++i) {
      const uint32_t at = (c.address + i) & 0xFFF;
      const uint8_t page = static_cast<uint8_t>(at >> 4);
      const uint16_t port = static_cast<uint16_t>(0x220 + 2 * (at & 0x0F));
      source[i] = static_cast<uint8_t>(0x80 + i);
      // A transfer that starts in mid-page needs the page register too, hence the test for the
      // first byte beside the one for column zero.
      if (i == 0 || (at & 0x0F) == 0) {
        expected_read.push_back(Out(0x240, page));
        expected_write.push_back(Out(0x240, page));
      }
      // Expected read values come from the current memory, not the fill pattern, because writes of
      // earlier cases have already changed overlapping addresses.
      expected_read.push_back(In(port, dpm_.dpm[at]));
      expected_write.push_back(Out(port, source[i]));
    }
    std::vector<uint8_t> read(c.length + 1, 0x5A);
    DpmRead(c.address, c.length, read.data());
    EXPECT_EQ(dpm_.accesses, expected_read);
    for (uint16_t i = 0; i < c.length; ++i) ASSERT_EQ(read[i], dpm_.dpm[(c.address + i) & 0xFFF]) << i;
    EXPECT_EQ(read[c.length], 0x5A);  // nothing past the length
    dpm_.accesses.clear();

    DpmWrite(c.address, c.length, source.data());
    EXPECT_EQ(dpm_.accesses, expected_write);
    dpm_.accesses.clear();
  }
}

TEST_F(DpmTest, LengthZeroTouchesNoPort) {
  uint8_t byte = 0x55;
  DpmRead(0x123, 0, &byte);
  DpmWrite(0x123, 0, &byte);
  EXPECT_TRUE(dpm_.accesses.empty());
  EXPECT_EQ(byte, 0x55);
}

TEST_F(DpmTest, FullLengthWriteStaysWithinItsRange) {
  std::vector<uint8_t> source(card_area_bytes, 0xEE);
  DpmWrite(0x000, static_cast<uint16_t>(source.size()), source.data());
  for (int i = 0; i < card_area_bytes; ++i) ASSERT_EQ(dpm_.dpm[i], 0xEE) << i;
  EXPECT_EQ(dpm_.dpm[card_area_bytes], static_cast<uint8_t>(card_area_bytes * 7 + 3));
  // The write starts on a page boundary, so the page register is written once per 16 bytes.
  EXPECT_EQ(test::OfPort(dpm_.accesses, 0x240).size(), static_cast<size_t>(card_area_bytes / 16));
}

TEST_F(DpmTest, MailboxTestsReadHostFlagsThenDeviceFlags) {
  struct Case {
    uint8_t host, device;
    int32_t free, waiting;
  } cases[] = {
      {0x80, 0x80, 1, 0}, {0x00, 0x00, 1, 0}, {0x80, 0x00, 0, 0}, {0x7F, 0x00, 1, 1},
      {0x00, 0x40, 1, 1}, {0x40, 0x40, 1, 0}, {0x40, 0x00, 1, 1}, {0x3F, 0xBF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.host) << " " << int(c.device));
    SetFlags(c.host, c.device);
    EXPECT_EQ(MailboxFree(), c.free);
    EXPECT_EQ(MessageWaiting(), c.waiting);
    // Both functions read the two flag bytes afresh, so the same pair of reads is expected twice.
    const std::vector<Transfer> reads = {{start, false, 0xFFE, {c.host}}, {start, false, 0xFFF, {c.device}}};
    std::vector<Transfer> expected = reads;
    expected.insert(expected.end(), reads.begin(), reads.end());
    EXPECT_EQ(TakeTransfers(), expected);
  }
}

TEST_F(DpmTest, DeviceFlagTestsReadOnlyDeviceFlags) {
  struct Case {
    uint8_t device;
    int32_t input, output, running;
  } cases[] = {{0x00, 0, 0, 0}, {0x02, 1, 0, 0}, {0x04, 0, 1, 0}, {0x10, 0, 0, 1}, {0xEF, 1, 1, 0}, {0xFF, 1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.device));
    SetFlags(0xFF, c.device);
    EXPECT_EQ(InputReady(), c.input);
    EXPECT_EQ(OutputReady(), c.output);
    EXPECT_EQ(CardRunning(), c.running);
    const Transfer read{start, false, 0xFFF, {c.device}};
    EXPECT_EQ(TakeTransfers(), (std::vector<Transfer>{read, read, read}));
  }
}

// Each change is one read of HostFlags and one write of the changed byte;
// DeviceFlags is neither read nor written.
TEST_F(DpmTest, HostFlagChangesReadChangeAndWriteBackTheByte) {
  struct Step {
    const char* name;
    void (*operation)();
    uint8_t after;
  } steps[] = {
      {"BeginInputHandshake", BeginInputHandshake, 0x92},   {"EndInputHandshake", EndInputHandshake, 0x82},
      {"BeginOutputHandshake", BeginOutputHandshake, 0x96}, {"EndOutputHandshake", EndOutputHandshake, 0x86},
      {"SignalMessageSent", SignalMessageSent, 0x06},       {"SignalMessageTaken", SignalMessageTaken, 0x46},
      {"SignalMessageTaken", SignalMessageTaken, 0x06},     {"BeginInputHandshake", BeginInputHandshake, 0x16},
      {"SignalMessageSent", SignalMessageSent, 0x96},
  };
  SetFlags(0x80, 0x5A);
  uint8_t before = 0x80;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.operation();
    EXPECT_EQ(dpm_.dpm[0xFFE], s.after);
    EXPECT_EQ(TakeTransfers(),
              (std::vector<Transfer>{{start, false, 0xFFE, {before}}, {start, true, 0xFFE, {s.after}}}));
    before = s.after;
  }
  EXPECT_EQ(dpm_.dpm[0xFFF], 0x5A);
}

TEST_F(DpmTest, HandshakeBitsZeroThreeAndFiveAreLeftAlone) {
  // 0x29 is exactly bits 0, 3 and 5. Beginning input adds 0x12, giving 0x3B, and ending it removes
  // 0x10, giving 0x2B.
  SetFlags(0x29, 0x00);
  BeginInputHandshake();
  EXPECT_EQ(dpm_.dpm[0xFFE], 0x3B);
  EndInputHandshake();
  EXPECT_EQ(dpm_.dpm[0xFFE], 0x2B);
  BeginOutputHandshake();
  EndOutputHandshake();
  EXPECT_EQ(dpm_.dpm[0xFFE], 0x2F);
}

TEST_F(DpmTest, EndStepsSetTheirAreaBitAgain) {
  // Here 0x10 is set without an area bit, a state the begin steps do not produce. Ending input
  // must then add 0x02 as well as clear 0x10, giving 0x82.
  SetFlags(0x90, 0x00);
  EndInputHandshake();
  EXPECT_EQ(dpm_.dpm[0xFFE], 0x82);
  SetFlags(0x90, 0x00);
  EndOutputHandshake();
  EXPECT_EQ(dpm_.dpm[0xFFE], 0x84);
}

TEST_F(DpmTest, ReceiveReplyWithNothingWaitingSleepsAndChangesNothing) {
  SetFlags(0x40, 0x40);
  uint8_t reply[100];
  std::memset(reply, 0xAA, sizeof(reply));
  ReceiveReply(reply);
  // The sleep comes before the flags are looked at, so it is spent even when no message waits, and
  // both flag reads carry the later tick.
  EXPECT_EQ(PlatformTickCount(), start + 300);
  for (uint8_t b : reply) ASSERT_EQ(b, 0xAA);
  EXPECT_EQ(dpm_.dpm[0xFFE], 0x40);
  EXPECT_EQ(test::Transfers(dpm_.accesses),
            (std::vector<Transfer>{{start + 300, false, 0xFFE, {0x40}}, {start + 300, false, 0xFFF, {0x40}}}));
}

TEST_F(DpmTest, ReceiveReplyTakesTheWaitingMessageAfter300Ms) {
  // Bit 6 differs, so a message waits. Taking it flips that bit in HostFlags, and the resulting
  // 0xC0 matches DeviceFlags again.
  SetFlags(0x80, 0xC0);
  uint8_t reply[100] = {};
  ReceiveReply(reply);
  EXPECT_EQ(PlatformTickCount(), start + 300);
  EXPECT_EQ(0, std::memcmp(reply, dpm_.dpm + 0xD20, sizeof(reply)));
  EXPECT_EQ(dpm_.dpm[0xFFE], 0xC0);
  const std::vector<Transfer> transfers = test::Transfers(dpm_.accesses);
  // Two flag reads, the 100-byte copy, then the read and write that flip the bit. The copy must
  // precede the flip, which marks the message as taken.
  ASSERT_EQ(transfers.size(), 5u);
  for (const Transfer& t : transfers) EXPECT_EQ(t.tick, start + 300);
  EXPECT_EQ(transfers[2], (Transfer{start + 300, false, 0xD20, std::vector<uint8_t>(reply, reply + 100)}));
  EXPECT_EQ(transfers[4], (Transfer{start + 300, true, 0xFFE, {0xC0}}));
}

}  // namespace
}  // namespace pb
