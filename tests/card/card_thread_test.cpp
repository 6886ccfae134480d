// The card thread in virtual time against the simulated card: bus
// supervision to the tick, the exchange gates, the order and the bounds of
// the transfers, and the wake-up of waiting stations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include "api/ProfibusDrv.h"
#include "card/card_thread.h"
#include "card/support/dpm_trace.h"
#include "iodb/iodb.h"
#include "platform/platform.h"
#include "sim/master_card.h"

namespace pb {
namespace {

using sim::MasterCardOptions;
using test::Transfer;

constexpr uint32_t startup_ms = 4 * (100 + 300) + 3 * 1000;  // a clean card's start-up
constexpr uint32_t far_ms = 1'000'000;

// A station thread stand-in: waits on a ResponseEvent and notes each wake-up.
struct Waiter {
  platform::Event* event = nullptr;
  std::vector<uint32_t> signalled;
};
void WaiterBody(void* argument) {
  auto* waiter = static_cast<Waiter*>(argument);
  for (;;)
    if (platform::WaitEvent(waiter->event, 2000) == platform::WaitResult::signalled)
      waiter->signalled.push_back(platform::TickCount());
}

class CardThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetIodbForTest();
    host_.io_flags = outputs_allowed_bit;
    Db().HostStatus.set(&host_);
    Db().CheckOffLine = 1;
    Db().OffLineDelay = 2000;
  }
  void TearDown() override { PlatformUsePortDevice(nullptr); }

  // Starts the card thread at start_tick and returns once its first pass
  // (at first_pass_) has run.
  void Start(uint32_t start_tick, const MasterCardOptions& options = {}) {
    PlatformUseVirtualTime(start_tick);
    first_pass_ = start_tick + startup_ms;
    card_ = std::make_unique<sim::MasterCard>(&PlatformTickCount, options);
    if (read_hook_) {
      probe_ = std::make_unique<test::ProbePort>(*card_, read_hook_);
      device_ = probe_->Device();
    } else {
      device_ = card_->Device();
    }
    PlatformUsePortDevice(&device_);
    ASSERT_TRUE(platform::StartThread(CardThread, nullptr));
    if (waiter_.event != nullptr) {
      ASSERT_TRUE(platform::StartThread(WaiterBody, &waiter_));
    }
    PlatformAdvance(startup_ms);
    ASSERT_EQ(Db().CardStarted.get(), 1);
  }

  uint32_t Offset(uint32_t tick) const { return tick - first_pass_; }
  uint32_t Now() const { return Offset(PlatformTickCount()); }
  void RunTo(uint32_t offset) { PlatformAdvance(offset - Now()); }

  // Transfers from first_pass_ + from on, ticks given as offsets.
  std::vector<Transfer> TransfersFrom(uint32_t from = 0) const {
    std::vector<Transfer> out;
    for (Transfer t : test::Transfers(card_->Accesses())) {
      t.tick = Offset(t.tick);
      if (t.tick < 0x80000000u && t.tick >= from) out.push_back(t);
    }
    return out;
  }
  // Offsets of the reads of BusStatus, with the bit they found.
  std::vector<std::pair<uint32_t, bool>> BusStatusReads(uint32_t from = 0) const {
    std::vector<std::pair<uint32_t, bool>> reads;
    for (const Transfer& t : TransfersFrom(from))
      if (!t.write && t.address == sim::card_bus_status) reads.push_back({t.tick, (t.bytes[0] & 1) != 0});
    return reads;
  }
  // Offset of the first millisecond at which BusOffline reads 1.
  std::optional<uint32_t> OfflineFrom(uint32_t until) {
    for (; Now() < until; PlatformAdvance(1))
      if (Db().BusOffline.get() == 1) return Now();
    return std::nullopt;
  }

  void AddPlateSlave(uint16_t output_offset, uint16_t write_area, uint16_t input_offset, uint16_t read_area) {
    PlateSlave& s = Db().PlateSlaves[Db().PlateSlaveCount.get()];
    s.OutputOffset = output_offset;
    s.WriteArea = write_area;
    s.InputOffset = input_offset;
    s.ReadArea = read_area;
    Db().PlateSlaveCount.set(Db().PlateSlaveCount.get() + 1);
  }
  CcStation& AddStation(uint16_t output_offset, uint16_t request_length, uint16_t input_offset,
                        uint16_t response_length) {
    CcStation& s = Db().CcStations[Db().CcStationCount.get()];
    s.OutputOffset = output_offset;
    s.RequestLength.set(request_length);
    s.InputOffset = input_offset;
    s.ResponseLength.set(response_length);
    s.Sequence.set(0xEE);
    Db().CcStationCount.set(Db().CcStationCount.get() + 1);
    return s;
  }
  void FillOutputImage(uint16_t offset, uint16_t count, uint8_t first) {
    for (uint16_t i = 0; i < count; ++i) OutputImage()[offset + i] = static_cast<uint8_t>(first + i);
  }
  void FillInputArea(uint8_t first) {
    for (uint16_t i = 0; i < card_area_bytes; ++i)
      card_->Poke(static_cast<uint16_t>(sim::card_input_area + i), static_cast<uint8_t>(first + i));
  }

  HostStatusBlock host_{};
  std::unique_ptr<sim::MasterCard> card_;
  std::unique_ptr<test::ProbePort> probe_;
  test::ProbePort::ReadHook read_hook_;
  PlatformPortDevice device_{};
  Waiter waiter_;
  uint32_t first_pass_ = 0;
};

// Supervision.

struct OfflineCase {
  uint32_t offline_delay_ms;
  uint32_t offline_offset;  // from the first pass; the last good pass is at 500
};

class OfflineDelay : public CardThreadTest, public ::testing::WithParamInterface<OfflineCase> {};

// The bus goes down at 505: down passes at 510, 610, ... BusOffline comes at
// the first of them more than the delay after the last good pass.
TEST_P(OfflineDelay, BusOfflineComesAtTheFirstDownPassPastTheDelay) {
  const OfflineCase c = GetParam();
  Db().OffLineDelay = c.offline_delay_ms;
  constexpr uint32_t start = 100000;
  MasterCardOptions options;
  options.bus_down_from_tick = start + startup_ms + 505;
  options.bus_down_until_tick = options.bus_down_from_tick + far_ms;
  Start(start, options);

  const std::optional<uint32_t> offline = OfflineFrom(c.offline_offset + 1000);
  ASSERT_TRUE(offline.has_value());
  EXPECT_EQ(*offline, c.offline_offset);
  uint32_t last_good = 0;
  for (auto [tick, running] : BusStatusReads())
    if (running) last_good = tick;
  EXPECT_EQ(last_good, 500u);
  if (c.offline_delay_ms == offline_delay_default_ms) {
    EXPECT_GT(*offline - last_good, 2000u);
    EXPECT_LE(*offline - last_good, 2100u);
  }

  // Passes 10 ms apart while the bus runs, 100 ms apart once it is down.
  EXPECT_EQ(BusStatusReads(490).front(), (std::pair<uint32_t, bool>{490, true}));
  std::vector<uint32_t> down_reads;
  for (auto [tick, running] : BusStatusReads(505)) {
    EXPECT_FALSE(running);
    down_reads.push_back(tick);
  }
  ASSERT_GE(down_reads.size(), 20u);
  for (size_t i = 0; i < down_reads.size(); ++i) EXPECT_EQ(down_reads[i], 510 + 100 * i);
}

INSTANTIATE_TEST_SUITE_P(Cases, OfflineDelay,
                         ::testing::Values(OfflineCase{2000, 2510},   // 2.01 s after the last good pass
                                           OfflineCase{2009, 2510},   // 2010 > 2009
                                           OfflineCase{2010, 2610}),  // 2010 is not more than 2010
                         [](const auto& info) { return "Delay" + std::to_string(info.param.offline_delay_ms); });

TEST_F(CardThreadTest, OfflineDelayIsMeasuredAcrossAWrapOfTheTickCount) {
  constexpr uint32_t start = 0xFFFFFFFFu - startup_ms - 999;  // first pass 1000 ms before the wrap
  MasterCardOptions options;
  options.bus_down_from_tick = start + startup_ms + 505;
  options.bus_down_until_tick = options.bus_down_from_tick + far_ms;
  Start(start, options);
  ASSERT_EQ(first_pass_, 0xFFFFFC18u);

  RunTo(2509);
  EXPECT_EQ(PlatformTickCount(), 1509u);  // wrapped
  EXPECT_EQ(Db().BusOffline.get(), 0);
  RunTo(2510);
  EXPECT_EQ(Db().BusOffline.get(), 1);
}

TEST_F(CardThreadTest, BusRunningAgainWaits300MsBeforeOfflineClearsAndExchangeResumes) {
  constexpr uint32_t start = 50000;
  MasterCardOptions options;
  options.bus_down_from_tick = start + startup_ms + 505;
  options.bus_down_until_tick = start + startup_ms + 3005;
  Db().ExchangeRequested.set(1);
  // Station 1's bit follows BusOffline at the mask update of each pass.
  Db().FirstStation.set(1);
  Db().LastStation.set(1);
  AddPlateSlave(0, 0, 0, 0);
  Db().PlateSlaves[0].StartPort = 1;
  Start(start, options);

  RunTo(2509);
  EXPECT_EQ(host_.online_mask_a & 1, 1);
  RunTo(2610);  // BusOffline from 2510, seen by the update of the next pass
  EXPECT_EQ(host_.online_mask_a & 1, 0);
  RunTo(3309);
  EXPECT_EQ(Db().BusOffline.get(), 1);
  RunTo(3310);
  EXPECT_EQ(Db().BusOffline.get(), 0);
  RunTo(3319);
  EXPECT_EQ(host_.online_mask_a & 1, 0);
  RunTo(3320);
  EXPECT_EQ(host_.online_mask_a & 1, 1);

  const auto reads = BusStatusReads(3000);
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0], (std::pair<uint32_t, bool>{3010, true}));  // seen running, then 300 ms
  EXPECT_EQ(reads[1], (std::pair<uint32_t, bool>{3310, true}));
  // Nothing is exchanged from the first down pass until the settled pass.
  for (const Transfer& t : TransfersFrom(505))
    if (t.write) {
      EXPECT_GE(t.tick, 3310u) << t.address;
    }
  bool exchanged = false;
  for (const Transfer& t : TransfersFrom(3310)) exchanged |= t.write && t.address == sim::card_host_flags;
  EXPECT_TRUE(exchanged);
}

// Running at the first read of a pass and down at the second: BusOffline is
// cleared, nothing is exchanged, and the last good tick stays where it was,
// so the next down pass sets BusOffline again at once.
TEST_F(CardThreadTest, BusDownAtTheSecondReadKeepsTheLastGoodTick) {
  constexpr uint32_t start = 50000;
  std::vector<std::pair<uint32_t, int32_t>> offline_at_reads;  // BusOffline when BusStatus is read
  read_hook_ = [&](uint16_t address, uint8_t) {
    if (address == sim::card_bus_status) offline_at_reads.push_back({Now(), Db().BusOffline.get()});
  };
  MasterCardOptions options;
  options.bus_down_from_tick = start + startup_ms + 505;
  options.bus_down_until_tick = start + startup_ms + 3005;
  Db().ExchangeRequested.set(1);
  Start(start, options);

  RunTo(3010);  // the pass that sees the bus running is in its 300 ms pause
  ASSERT_EQ(BusStatusReads(3000).size(), 1u);
  card_->SetBusDownInterval(first_pass_ + 3310, first_pass_ + far_ms);
  offline_at_reads.clear();
  RunTo(3310);

  EXPECT_EQ(offline_at_reads, (std::vector<std::pair<uint32_t, int32_t>>{{3310, 0}, {3310, 0}}));
  EXPECT_EQ(Db().BusOffline.get(), 1);  // set again by the next pass, at once
  for (const Transfer& t : TransfersFrom(505)) EXPECT_FALSE(t.write) << t.tick;
  RunTo(3410);
  EXPECT_EQ(BusStatusReads(3311), (std::vector<std::pair<uint32_t, bool>>{{3410, false}}));
}

struct FirstPassCase {
  uint32_t start_tick;
  uint32_t offline_delay_ms;
  uint32_t offline_offset;  // from the first pass
};

class FirstDownPass : public CardThreadTest, public ::testing::WithParamInterface<FirstPassCase> {};

// The last good tick starts at 0, not at the start of the thread.
TEST_P(FirstDownPass, CountsFromTickZero) {
  const FirstPassCase c = GetParam();
  Db().OffLineDelay = c.offline_delay_ms;
  MasterCardOptions options;
  options.bus_down_from_tick = c.start_tick;  // down all the time
  options.bus_down_until_tick = c.start_tick - 1;
  Start(c.start_tick, options);
  const std::optional<uint32_t> offline = OfflineFrom(c.offline_offset + 1000);
  ASSERT_TRUE(offline.has_value());
  EXPECT_EQ(*offline, c.offline_offset);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstDownPass,
                         ::testing::Values(FirstPassCase{10000, 2000, 0},  // long past the delay: at once
                                           FirstPassCase{0, 10000, 5500}),  // 4600 + 55 * 100 > 10000
                         [](const auto& info) {
                           return "Start" + std::to_string(info.param.start_tick) + "Delay" +
                                  std::to_string(info.param.offline_delay_ms);
                         });

TEST_F(CardThreadTest, WithoutSupervisionTheBusIsNeverAskedAndExchangeGoesOn) {
  Db().CheckOffLine = 0;
  Db().FirstStation.set(1);
  Db().LastStation.set(1);
  CcStation& station = AddStation(0, 4, 200, 0);
  station.StartPort = 1;
  station.Offline.set(0);  // would make station 1 online if the masks were updated
  FillOutputImage(0, 4, 0x31);
  Db().ExchangeRequested.set(1);
  MasterCardOptions options;
  options.bus_down_from_tick = 0;  // down all the time
  options.bus_down_until_tick = 0xFFFFFFFF;
  Start(30000, options);
  RunTo(3000);

  EXPECT_EQ(Db().BusOffline.get(), 0);
  EXPECT_EQ(host_.online_mask_a, 0);
  for (const Transfer& t : test::Transfers(card_->Accesses())) EXPECT_NE(t.address, sim::card_bus_status);
  EXPECT_EQ(card_->Peek(0, 4), (std::vector<uint8_t>{0x31, 0x32, 0x33, 0x34}));
}

// The exchange gate and the output gate.

TEST_F(CardThreadTest, NoHandshakeUntilAnImageAccessorIsUsedThenBothEveryPass) {
  Start(40000);
  RunTo(1000);
  for (const Transfer& t : TransfersFrom(1)) {
    EXPECT_FALSE(t.write) << t.tick;
    EXPECT_EQ(t.address, sim::card_bus_status);
  }
  EXPECT_EQ(card_->HostFlags(), 0x00);

  uint8_t none[1];
  ReadInputImage(none, 0, 0);  // with no slave configured nothing else would
  RunTo(1010);
  const uint16_t host = sim::card_host_flags, device = sim::card_device_flags, bus = sim::card_bus_status;
  const std::vector<Transfer> expected = {
      {1010, false, bus, {0x01}},   {1010, false, bus, {0x01}},    // supervision
      {1010, false, host, {0x00}},  {1010, true, host, {0x14}},    // ask for the output area
      {1010, false, device, {0x14}}, {1010, false, bus, {0x01}},   // granted; bus still up
      {1010, false, host, {0x14}},  {1010, true, host, {0x04}},    // hand it back
      {1010, false, host, {0x04}},  {1010, true, host, {0x16}},    // ask for the input area
      {1010, false, device, {0x16}}, {1010, false, bus, {0x01}},
      {1010, false, host, {0x16}},  {1010, true, host, {0x06}},
  };
  EXPECT_EQ(TransfersFrom(1001), expected);
  RunTo(1020);
  EXPECT_EQ(TransfersFrom(1011).size(), expected.size());
}

struct GateCase {
  uint8_t io_flags;     // offset 19
  uint8_t fault_flags;  // offset 33
  bool outputs;
};

class OutputGate : public CardThreadTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(OutputGate, DecidesOnOutputsOnlyInputsAndWakeUpsGoOn) {
  const GateCase c = GetParam();
  host_.io_flags = c.io_flags;
  host_.fault_flags = c.fault_flags;
  AddPlateSlave(0, 4, 0, 4);
  CcStation& station = AddStation(100, 9, 100, 9);
  station.Sequence.set(5);
  waiter_.event = platform::CreateEvent();
  station.ResponseEvent = waiter_.event;
  FillOutputImage(0, 4, 0x11);
  FillOutputImage(100, 9, 0x21);
  Db().ExchangeRequested.set(1);
  MasterCardOptions options;
  Start(60000, options);
  FillInputArea(0x40);
  card_->Poke(sim::card_input_area + 100, 5);
  RunTo(100);

  const std::vector<uint8_t> plate_out = card_->Peek(0, 4);
  const std::vector<uint8_t> station_out = card_->Peek(100, 9);
  if (c.outputs) {
    EXPECT_EQ(plate_out, (std::vector<uint8_t>{0x11, 0x12, 0x13, 0x14}));
    EXPECT_EQ(station_out, std::vector<uint8_t>(OutputImage() + 100, OutputImage() + 109));
  } else {
    EXPECT_EQ(card_->Peek(0, card_area_bytes), std::vector<uint8_t>(card_area_bytes, 0));
    for (const Transfer& t : test::Transfers(card_->Accesses())) {
      EXPECT_FALSE(t.write && t.address < sim::card_input_area) << t.address;
      if (t.write && t.address == sim::card_host_flags) {
        EXPECT_EQ(t.bytes[0] & 0x04, 0) << "output area asked for";
      }
    }
  }
  EXPECT_EQ(0, std::memcmp(InputImage(), card_->Peek(sim::card_input_area, 4).data(), 4));
  EXPECT_EQ(InputImage()[100], 5);
  EXPECT_GE(waiter_.signalled.size(), 9u);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputGate,
                         ::testing::Values(GateCase{0x10, 0x00, true}, GateCase{0x18, 0x5F, true},
                                           GateCase{0x00, 0x00, false}, GateCase{0xEF, 0x00, false},
                                           GateCase{0x10, 0x80, false}, GateCase{0x10, 0x20, false},
                                           GateCase{0x10, 0xA0, false}),
                         [](const auto& info) {
                           char name[32];
                           std::snprintf(name, sizeof(name), "Io%02XFault%02X", info.param.io_flags,
                                         info.param.fault_flags);
                           return std::string(name);
                         });

// Transfers of one pass.

TEST_F(CardThreadTest, PlateSlavesComeBeforeStationsAtTheirOwnOffsets) {
  AddPlateSlave(20, 4, 30, 4);
  AddStation(4, 9, 10, 7);
  FillOutputImage(0, 40, 0x80);
  std::memset(InputImage(), 0x5C, 40);
  Db().ExchangeRequested.set(1);
  Start(70000);
  FillInputArea(0x01);
  RunTo(10);

  std::vector<std::pair<bool, uint16_t>> moved;  // data transfers of the pass, in order
  for (const Transfer& t : TransfersFrom(10))
    if (t.address < sim::card_send_mailbox) moved.push_back({t.write, t.address});
  EXPECT_EQ(moved, (std::vector<std::pair<bool, uint16_t>>{{true, 0x014}, {true, 0x004}, {false, 0x61E},
                                                          {false, 0x60A}}));

  // Request from OutputImage bytes 4 onward to DPM 0x004 onward, nothing past it.
  EXPECT_EQ(card_->Peek(0x004, 9), std::vector<uint8_t>(OutputImage() + 4, OutputImage() + 13));
  EXPECT_EQ(card_->Peek(0x00D), 0);
  EXPECT_EQ(card_->Peek(0x003), 0);
  // Reply from DPM 0x60A onward to InputImage bytes 10 onward.
  EXPECT_EQ(std::vector<uint8_t>(InputImage() + 10, InputImage() + 17), card_->Peek(0x60A, 7));
  EXPECT_EQ(InputImage()[9], 0x5C);
  EXPECT_EQ(InputImage()[17], 0x5C);
  EXPECT_EQ(std::vector<uint8_t>(InputImage() + 30, InputImage() + 34), card_->Peek(0x61E, 4));
}

TEST_F(CardThreadTest, ResponseEventIsSetOnEveryPassWhileTheFirstReplyByteMatches) {
  CcStation& station = AddStation(0, 9, 50, 9);
  station.Sequence.set(7);
  waiter_.event = platform::CreateEvent();
  station.ResponseEvent = waiter_.event;
  Db().ExchangeRequested.set(1);
  Start(80000);
  card_->Poke(sim::card_input_area + 50, 7);
  RunTo(50);
  EXPECT_EQ(waiter_.signalled.size(), 5u);  // passes at 10 to 50
  for (uint32_t tick : waiter_.signalled) EXPECT_EQ(Offset(tick) % 10, 0u);

  card_->Poke(sim::card_input_area + 50, 8);  // another sequence number
  waiter_.signalled.clear();
  RunTo(100);
  EXPECT_TRUE(waiter_.signalled.empty());

  // Nothing read, but the byte already in the image is compared all the same.
  station.ResponseLength.set(0);
  station.Sequence.set(8);
  card_->Poke(sim::card_input_area + 50, 9);
  RunTo(130);
  EXPECT_EQ(waiter_.signalled.size(), 3u);
  EXPECT_EQ(InputImage()[50], 8);
}

// Handshakes, called straight from the test's thread against a card that
// runs from power-on.

class ExchangeTest : public CardThreadTest {
 protected:
  void Use(const MasterCardOptions& options) {
    card_ = std::make_unique<sim::MasterCard>(&PlatformTickCount, options);
    device_ = card_->Device();
    PlatformUsePortDevice(&device_);
  }
  static MasterCardOptions Running() {
    MasterCardOptions options;
    options.power_on_device_flags = sim::card_running_bit;
    return options;
  }
};

TEST_F(ExchangeTest, NineTriesOneMillisecondApartThenGiveUpWithoutTheEndStep) {
  struct Case {
    const char* name;
    bool output;
    int grant_polls;
    bool bus_down;
    int tries;
    bool moved;
  } cases[] = {
      {"output at once", true, 0, false, 1, true},
      {"output at the ninth try", true, 8, false, 9, true},
      {"output one poll too late", true, 9, false, 9, false},
      {"output never", true, sim::card_always, false, 9, false},
      {"output, bus down", true, 0, true, 1, false},
      {"input at once", false, 0, false, 1, true},
      {"input at the ninth try", false, 8, false, 9, true},
      {"input one poll too late", false, 9, false, 9, false},
      {"input never", false, sim::card_always, false, 9, false},
      {"input, bus down", false, 0, true, 1, false},
  };
  PlatformUseVirtualTime(90000);
  AddPlateSlave(0, 8, 0, 8);
  FillOutputImage(0, 8, 0x61);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MasterCardOptions options = Running();
    (c.output ? options.output_grant_polls : options.input_grant_polls) = c.grant_polls;
    Use(options);
    card_->SetBusDown(c.bus_down);
    FillInputArea(0x71);
    std::memset(InputImage(), 0, 8);
    const uint32_t at = PlatformTickCount();

    c.output ? ExchangeOutputs() : ExchangeInputs();

    std::vector<uint32_t> asks;
    bool ended = false;
    for (const Transfer& t : test::Transfers(card_->Accesses())) {
      if (!t.write || t.address != sim::card_host_flags) continue;
      if (t.bytes[0] & 0x10) {
        asks.push_back(t.tick - at);
      } else {
        ended = true;
      }
    }
    std::vector<uint32_t> expected_asks;
    for (int i = 0; i < c.tries; ++i) expected_asks.push_back(i);
    EXPECT_EQ(asks, expected_asks);
    EXPECT_EQ(PlatformTickCount() - at, static_cast<uint32_t>(c.tries - 1));
    EXPECT_EQ(ended, c.moved);
    EXPECT_EQ((card_->HostFlags() & 0x10) != 0, !c.moved);  // an abandoned request stays up
    if (c.output) {
      EXPECT_EQ(card_->Peek(0, 8) == std::vector<uint8_t>(OutputImage(), OutputImage() + 8), c.moved);
    } else {
      EXPECT_EQ(std::vector<uint8_t>(InputImage(), InputImage() + 8) == card_->Peek(sim::card_input_area, 8),
                c.moved);
    }
  }
}

// Whatever a station's lengths say, nothing passes its window or the card
// area; plate slaves are cut at the end of the card area.
TEST_F(ExchangeTest, LengthsAreCutAtTheStationWindowAndTheCardArea) {
  struct Case {
    const char* name;
    bool station;
    uint16_t offset;
    uint16_t length;
    uint16_t first, end;  // bytes expected to move
  } cases[] = {
      {"station request at the end of the area", true, 1424, 0xFFFF, 1424, 1536},
      {"station request of 200 bytes", true, 0, 200, 0, 112},
      {"station request of 113 bytes", true, 300, 113, 300, 412},
      {"station past the end of the area", true, 1536, 50, 0, 0},
      {"plate slave over the end of the area", false, 1500, 255, 1500, 1536},
  };
  PlatformUseVirtualTime(95000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetIodbForTest();
    if (c.station) {
      AddStation(c.offset, c.length, c.offset, c.length);
    } else {
      AddPlateSlave(c.offset, c.length, c.offset, c.length);
    }
    std::memset(OutputImage(), 0xAB, image_half_bytes);
    std::memset(InputImage(), 0xCD, image_half_bytes);
    Use(Running());
    FillInputArea(0x10);
    std::vector<uint8_t> before = card_->Peek(0, sim::card_dpm_bytes);

    ExchangeOutputs();
    ExchangeInputs();

    std::vector<uint8_t> after = card_->Peek(0, sim::card_dpm_bytes);
    for (int a = 0; a < sim::card_dpm_bytes; ++a) {
      if (a == sim::card_host_flags || a == sim::card_device_flags || a == sim::card_bus_status) continue;
      const bool moved = a >= c.first && a < c.end;
      ASSERT_EQ(after[a], moved ? 0xAB : before[a]) << a;
    }
    for (int i = 0; i < image_half_bytes; ++i) {
      const bool moved = i >= c.first && i < c.end;
      ASSERT_EQ(InputImage()[i], moved ? before[sim::card_input_area + i] : 0xCD) << i;
      ASSERT_EQ(OutputImage()[i], 0xAB) << i;
    }
  }
}

}  // namespace
}  // namespace pb
