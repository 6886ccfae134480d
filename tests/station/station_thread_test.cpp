// The station thread against a fake card and station, in virtual time: state
// transitions, failure counting, output writes, commands, status bits.
#include "station/station_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "api/ProfibusDrv.h"
#include "platform/platform.h"
#include "station/link.h"
#include "tests/station/support/fake_link.h"

namespace pb {
namespace {

using test::ConfigBlock;
using test::Frame;
using test::PackedPlates;
using test::PlateDescriptor;

constexpr uint16_t identity = 0x4A21;
constexpr uint32_t start_tick = 1000;

// Kept for the whole process: the library threads use it to the end.
HostStatusBlock* host = new HostStatusBlock{};

class StationThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseVirtualTime(start_tick);
    host->online_mask_a = host->online_mask_b = 0xFFFF;
    test::LoadOneStation(station, host);
    peer = new test::FakeStation(5);  // the card thread keeps using both
    card = new test::FakeCard(station, *peer);
    card->Start();
  }
  void StartStation() { platform::StartThread(&StationThread, &station); }

  // A station with one plate of two analog and one digital word each way.
  void ServeStation() {
    test::StoreRegisters(*peer, config_block_register,
                         ConfigBlock(identity, PackedPlates({{.di_words = 1, .ai_count = 2, .do_words = 1,
                                                              .ao_count = 2}})));
    test::StoreRegisters(*peer, 0, {identity, 0, 0x1111, 0x2222, 0x0005, identity});
  }
  void StartCyclic() {
    ServeStation();
    StartStation();
    AdvanceUntil([this] { return station.StationId.get() != 0; });
  }
  // Advances 1 ms at a time until done holds; false when it never does.
  bool AdvanceUntil(const std::function<bool()>& done, uint32_t limit_ms = 100000) {
    for (uint32_t waited = 0; !done(); ++waited) {
      if (waited >= limit_ms) return false;
      PlatformAdvance(1);
    }
    return true;
  }
  // Each change of value() over the next ms, with its tick.
  std::vector<std::pair<uint32_t, int>> Watch(uint32_t ms, const std::function<int()>& value) {
    std::vector<std::pair<uint32_t, int>> changes{{PlatformTickCount(), value()}};
    for (uint32_t i = 0; i < ms; ++i) {
      PlatformAdvance(1);
      if (value() != changes.back().second) changes.emplace_back(PlatformTickCount(), value());
    }
    return changes;
  }
  // What the host's SetAoAD does: the value first, then the flag.
  void HostSetsAo(int plate, int point, uint16_t value) {
    station.Plates[plate].Ao[point].set(value);
    station.OutputsDirty.set_release(1);
  }
  std::vector<uint8_t> FunctionsSince(size_t first) const {
    std::vector<uint8_t> functions;
    for (size_t i = first; i < peer->requests.size(); ++i) functions.push_back(peer->requests[i].function());
    return functions;
  }
  bool FaultBit() const { return (host->fault_flags & station_fault_bit) != 0; }
  bool AliveBit() const { return (host->io_flags & io_alive_bit) != 0; }

  CcStation& station = Db().CcStations[0];
  test::FakeStation* peer = nullptr;
  test::FakeCard* card = nullptr;
};

TEST_F(StationThreadTest, NeverAnsweringStationIsLostAtTheNinthFailedRead) {
  peer->silent = true;
  StartStation();
  PlatformAdvance(0);
  // First pass: the masks are recomputed, the station is still offline.
  EXPECT_EQ(host->online_mask_a, 0xFFFC);
  EXPECT_EQ(host->online_mask_b, 0xFFFC);
  for (uint16_t k = 1; k <= 10; ++k) {
    SCOPED_TRACE(k);
    PlatformAdvance(2000 - 1);
    EXPECT_EQ(station.FailCount.get(), k - 1);
    EXPECT_EQ(FaultBit(), k > 9);
    PlatformAdvance(1);
    EXPECT_EQ(station.FailCount.get(), k);
    EXPECT_EQ(FaultBit(), k >= 9);
    EXPECT_EQ(station.Offline.get(), 1);
    EXPECT_EQ(station.OfflinePassCount.get(), 0);
    EXPECT_EQ(station.StationId.get(), 0);
    // The failed read, and the next one placed at once (it is no longer offline
    // pass 1 of 6 but pass 6 of the next round: passes 1 to 5 take no time).
    ASSERT_EQ(peer->requests.size(), k + 1u);
    EXPECT_EQ(peer->requests.back().first(), 0x500);
    EXPECT_EQ(peer->requests.back().count(), 3);
  }
  EXPECT_EQ(station.OutputsDirty.get(), 1);
  EXPECT_EQ(PlatformTickCount(), start_tick + 20000);
}

TEST_F(StationThreadTest, HeldThreadSendsNothingAndRecomputesTheMasksAfterwards) {
  peer->silent = true;
  host->hold = 1;
  StartStation();
  PlatformAdvance(5500);
  EXPECT_TRUE(peer->requests.empty());
  EXPECT_EQ(host->online_mask_a, 0xFFFF);
  host->hold = 0;
  // The held pass that began at start + 5000 ends at start + 6000.
  PlatformAdvance(499);
  EXPECT_EQ(host->online_mask_a, 0xFFFF);
  PlatformAdvance(1);
  EXPECT_EQ(host->online_mask_a, 0xFFFC);
  ASSERT_FALSE(peer->requests.empty());
  EXPECT_EQ(peer->requests[0].tick, start_tick + 6000);
}

TEST_F(StationThreadTest, WaitsForTheCardInPassesOf100Ms) {
  peer->silent = true;
  Db().CardStarted.set(0);
  StartStation();
  PlatformAdvance(1050);
  EXPECT_TRUE(peer->requests.empty());
  EXPECT_EQ(host->online_mask_a, 0xFFFF);
  Db().CardStarted.set(1);
  PlatformAdvance(49);
  EXPECT_EQ(host->online_mask_a, 0xFFFF);
  PlatformAdvance(1);  // the pass at start + 1100
  EXPECT_EQ(host->online_mask_a, 0xFFFC);
  ASSERT_FALSE(peer->requests.empty());
  EXPECT_EQ(peer->requests[0].tick, start_tick + 1100);
}

TEST_F(StationThreadTest, AnsweringStationIsConfiguredAndItsInputsUnpacked) {
  StartCyclic();
  EXPECT_EQ(station.Offline.get(), 0);
  EXPECT_EQ(host->online_mask_a, 0xFFFF);  // bits 0 and 1 set again
  EXPECT_EQ(host->online_mask_b, 0xFFFF);
  PlatformAdvance(100);
  EXPECT_EQ(station.Plates[0].Ai[0].get(), 0x1111);
  EXPECT_EQ(station.Plates[0].Ai[1].get(), 0x2222);
  EXPECT_EQ(station.Plates[0].Di[0].get(), 1);
  EXPECT_EQ(station.Plates[0].Di[1].get(), 0);
  EXPECT_EQ(station.Plates[0].Di[2].get(), 1);
  EXPECT_TRUE(AliveBit());
  EXPECT_FALSE(FaultBit());
  EXPECT_EQ(station.FailCount.get(), 0);
  // Outputs are clean at load: only input blocks are read.
  EXPECT_TRUE(peer->Writes().empty());
  // Configuration: 3 registers, then the whole block of 11; then the input block.
  ASSERT_GE(peer->requests.size(), 4u);
  EXPECT_EQ(peer->requests[0].count(), 3);
  EXPECT_EQ(peer->requests[1].count(), 11);
  EXPECT_EQ(peer->requests[2].first(), 0);
  EXPECT_EQ(peer->requests[2].count(), 6);
}

TEST_F(StationThreadTest, EightFailuresThenAGoodBlockStartOver) {
  StartCyclic();
  PlatformAdvance(50);
  peer->silent = true;
  ASSERT_TRUE(AdvanceUntil([this] { return station.FailCount.get() == 8; }));
  peer->silent = false;
  ASSERT_TRUE(AdvanceUntil([this] { return station.FailCount.get() == 0; }));
  EXPECT_EQ(station.Offline.get(), 0);
  EXPECT_FALSE(FaultBit());
  PlatformAdvance(50);
  // Nine in a row now lose it, each 2000 ms apart.
  peer->silent = true;
  std::vector<std::pair<uint32_t, int>> changes = Watch(20000, [this] { return station.FailCount.get(); });
  ASSERT_GE(changes.size(), 10u);
  for (int k = 1; k <= 9; ++k) {
    EXPECT_EQ(changes[k].second, k);
    if (k > 1) {
      EXPECT_EQ(changes[k].first - changes[k - 1].first, 2000u) << k;
    }
  }
  EXPECT_EQ(station.Offline.get(), 1);
  EXPECT_TRUE(FaultBit());
  EXPECT_EQ(station.StationId.get(), 0);
  EXPECT_EQ(station.PlateCount.get(), 0);
}

TEST_F(StationThreadTest, LostStationIsConfiguredAfreshAndWritesItsOutputsThreeTimes) {
  StartCyclic();
  PlatformAdvance(50);
  peer->silent = true;
  ASSERT_TRUE(AdvanceUntil([this] { return station.Offline.get() == 1; }));
  EXPECT_EQ(station.FailCount.get(), 9);
  // The configuration read placed right after the loss.
  size_t lost_at = peer->requests.size() - 1;
  ASSERT_EQ(peer->requests[lost_at].first(), 0x500);
  EXPECT_TRUE(FaultBit());
  host->fault_flags = 0;  // the host's business: outputs may go out again
  peer->silent = false;
  ASSERT_TRUE(AdvanceUntil([this] { return station.StationId.get() != 0; }));
  EXPECT_EQ(station.FailCount.get(), 0);
  EXPECT_EQ(station.Offline.get(), 0);
  EXPECT_EQ(host->online_mask_a & 0x3, 0x3);
  PlatformAdvance(100);
  std::vector<uint8_t> functions = FunctionsSince(lost_at);
  ASSERT_GE(functions.size(), 10u);
  // The read that failed ninth, then 3 registers, the whole block, and three
  // passes that each read and write.
  EXPECT_EQ(peer->requests[lost_at].count(), 3);
  EXPECT_EQ(peer->requests[lost_at + 1].count(), 11);
  EXPECT_EQ(std::vector<uint8_t>(functions.begin() + 2, functions.begin() + 10),
            (std::vector<uint8_t>{3, 16, 3, 16, 3, 16, 3, 3}));
  EXPECT_EQ(station.OutputsDirty.get(), 0);
  EXPECT_EQ(station.WriteCount.get(), 0);
}

TEST_F(StationThreadTest, DirtyOutputsAreWrittenOnThreeConsecutivePasses) {
  StartCyclic();
  PlatformAdvance(50);
  size_t before = peer->requests.size();
  HostSetsAo(0, 1, 0x0BCD);
  station.Plates[0].Do[3].set(1);
  PlatformAdvance(200);
  std::vector<uint8_t> functions = FunctionsSince(before);
  // Three read-and-write passes, then reads only.
  std::vector<uint8_t> expected(functions.size(), 3);
  for (size_t i = 1; i < 6 && i < expected.size(); i += 2) expected[i] = 16;
  EXPECT_EQ(functions, expected);
  EXPECT_EQ(peer->Writes().size(), 3u);
  EXPECT_EQ(station.OutputsDirty.get(), 0);
  EXPECT_EQ(station.WriteCount.get(), 0);
  // Output block: marker, 0, AO 0..1, DO word, marker.
  EXPECT_EQ(std::vector<uint16_t>(peer->registers.begin() + 640, peer->registers.begin() + 646),
            (std::vector<uint16_t>{0xEA21, 0, 0, 0x0BCD, 0x0008, 0xEA21}));
  // The next change: three more.
  HostSetsAo(0, 0, 7);
  PlatformAdvance(200);
  EXPECT_EQ(peer->Writes().size(), 6u);
  EXPECT_EQ(peer->registers[642], 7);
}

TEST_F(StationThreadTest, FailingWritesAlternateTheFailCountAndNeverLoseTheStation) {
  StartCyclic();
  PlatformAdvance(50);
  peer->on_request = [](const Frame& request, std::vector<uint8_t>& reply) {
    if (request.function() == 16) reply.back() ^= 0xFF;  // bad CRC
    return true;
  };
  HostSetsAo(0, 0, 1);
  std::vector<std::pair<uint32_t, int>> changes = Watch(3000, [this] { return station.FailCount.get(); });
  ASSERT_GT(changes.size(), 100u);
  for (size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(changes[i].second, i % 2 == 0 ? 0 : 1) << i;
  EXPECT_EQ(station.Offline.get(), 0);
  EXPECT_NE(station.StationId.get(), 0);
  EXPECT_FALSE(FaultBit());
  EXPECT_EQ(station.WriteCount.get(), 0);
  EXPECT_EQ(station.OutputsDirty.get(), 1);
}

TEST_F(StationThreadTest, ClosedOutputGateWritesNothing) {
  struct Case {
    const char* name;
    uint8_t io_flags, fault_flags;
  } cases[] = {{"outputs not allowed", 0x00, 0x00}, {"station fault", 0x10, 0x80}, {"bit 5", 0x10, 0x20}};
  StartCyclic();
  PlatformAdvance(50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->io_flags = c.io_flags;
    host->fault_flags = c.fault_flags;
    size_t reads = peer->Reads().size();
    HostSetsAo(0, 0, static_cast<uint16_t>(reads));
    PlatformAdvance(200);
    EXPECT_TRUE(peer->Writes().empty());
    EXPECT_GT(peer->Reads().size(), reads + 10);
    EXPECT_EQ(station.WriteCount.get(), 0);
    EXPECT_EQ(station.OutputsDirty.get(), 1);
    EXPECT_EQ(station.FailCount.get(), 0);
  }
  host->io_flags = outputs_allowed_bit;
  host->fault_flags = 0;
  PlatformAdvance(200);
  EXPECT_EQ(peer->Writes().size(), 3u);
}

TEST_F(StationThreadTest, InvalidInputBlockUnconfiguresAtOnce) {
  StartCyclic();
  PlatformAdvance(50);
  station.FailCount.set(4);  // as left by earlier failures; not changed here
  peer->registers[5] = 0x4A22;  // closing marker
  ASSERT_TRUE(AdvanceUntil([this] { return station.StationId.get() == 0; }));
  EXPECT_EQ(station.PlateCount.get(), 0);
  EXPECT_EQ(station.OutputsDirty.get(), 1);
  EXPECT_EQ(station.WriteCount.get(), 0);
  EXPECT_EQ(station.Offline.get(), 0);
  EXPECT_EQ(station.FailCount.get(), 4);
  EXPECT_TRUE(FaultBit());
  size_t unconfigured_at = peer->requests.size();
  PlatformAdvance(10);
  // Configuration step on the next pass.
  ASSERT_GT(peer->requests.size(), unconfigured_at);
  EXPECT_EQ(peer->requests[unconfigured_at].first(), 0x500);
  EXPECT_EQ(peer->requests[unconfigured_at].count(), 3);
}

TEST_F(StationThreadTest, CommandIsSentOnceBeforeTheInputRead) {
  StartCyclic();
  PlatformAdvance(50);
  station.CommandParamA.set(3);
  station.CommandParamB.set(4);
  station.CommandPending.set_release(1);
  size_t before = peer->requests.size();
  PlatformAdvance(100);
  EXPECT_EQ(station.CommandPending.get(), 0);
  ASSERT_EQ(peer->commands.size(), 1u);
  EXPECT_EQ(peer->commands[0].parameter_a, 3);
  EXPECT_EQ(peer->commands[0].parameter_b, 4);
  // The read under way when the host asked, then the command, then the read
  // of the pass that sent it.
  std::vector<uint8_t> functions = FunctionsSince(before);
  ASSERT_GE(functions.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(functions.begin(), functions.begin() + 3), (std::vector<uint8_t>{3, 6, 3}));
}

TEST_F(StationThreadTest, CommandWithParameterAZeroIsDropped) {
  StartCyclic();
  PlatformAdvance(50);
  station.CommandParamA.set(0);
  station.CommandPending.set_release(1);
  PlatformAdvance(20);
  EXPECT_EQ(station.CommandPending.get(), 0);
  station.CommandParamA.set(5);  // no request is pending any more
  PlatformAdvance(100);
  EXPECT_TRUE(peer->commands.empty());
}

TEST_F(StationThreadTest, CycleTimeIsASixteenBitDifference) {
  // Nothing has run yet: start the clock just before its low 16 bits wrap.
  constexpr uint32_t wrap = 0x00030000;
  PlatformUseVirtualTime(wrap - 300);
  ServeStation();
  StartStation();
  ASSERT_TRUE(AdvanceUntil([this] { return station.LastCycleTick.get() != 0; }));
  // The first cyclic pass measures from a LastCycleTick of 0.
  EXPECT_EQ(station.CycleTime.get(), static_cast<uint16_t>(station.LastCycleTick.get()));
  uint32_t last = station.LastCycleTick.get();
  int passes = 0;
  bool crossed = false;
  for (int i = 0; i < 800; ++i) {
    PlatformAdvance(1);
    uint32_t tick = station.LastCycleTick.get();
    if (tick == last) continue;
    ++passes;
    crossed = crossed || (tick >= wrap && last < wrap);
    // One pass is one input read: 10 ms with this card.
    EXPECT_EQ(station.CycleTime.get(), 10) << tick;
    last = tick;
  }
  EXPECT_TRUE(crossed);
  EXPECT_GT(passes, 50);
}

// Host changes made while the thread is between packing and clearing.

TEST_F(StationThreadTest, ChangeDuringTheThirdWriteIsWrittenLater) {
  StartCyclic();
  PlatformAdvance(50);
  peer->on_request = [this](const Frame& request, std::vector<uint8_t>&) {
    // The third write is on the wire: the host changes an output now.
    if (request.function() == 16 && peer->Writes().size() == 3) HostSetsAo(0, 0, 0x2222);
    return true;
  };
  HostSetsAo(0, 0, 0x1111);
  PlatformAdvance(300);
  std::vector<const Frame*> writes = peer->Writes();
  ASSERT_EQ(writes.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    uint16_t ao0 = static_cast<uint16_t>(writes[i]->bytes[9 + 4] << 8 | writes[i]->bytes[10 + 4]);
    EXPECT_EQ(ao0, i < 3 ? 0x1111 : 0x2222) << i;
  }
  EXPECT_EQ(peer->registers[642], 0x2222);
  EXPECT_EQ(station.OutputsDirty.get(), 0);
}

TEST_F(StationThreadTest, FailedThirdWriteKeepsTheOutputsDirty) {
  StartCyclic();
  PlatformAdvance(50);
  peer->on_request = [this](const Frame& request, std::vector<uint8_t>& reply) {
    if (request.function() == 16 && peer->Writes().size() == 3) reply.back() ^= 0xFF;
    return true;
  };
  HostSetsAo(0, 0, 0x1111);
  ASSERT_TRUE(AdvanceUntil([this] { return peer->Writes().size() == 3 && station.FailCount.get() == 1; }));
  EXPECT_EQ(station.OutputsDirty.get(), 1);
  EXPECT_EQ(station.WriteCount.get(), 2);
  PlatformAdvance(300);
  EXPECT_EQ(peer->Writes().size(), 4u);
  EXPECT_EQ(station.OutputsDirty.get(), 0);
  EXPECT_EQ(station.WriteCount.get(), 0);
  EXPECT_EQ(station.FailCount.get(), 0);
}

TEST_F(StationThreadTest, CommandRequestedWhileOneIsSentIsSentNext) {
  StartCyclic();
  PlatformAdvance(50);
  peer->on_request = [this](const Frame& request, std::vector<uint8_t>&) {
    if (request.function() == 6 && peer->commands.size() == 1) {
      station.CommandParamA.set(9);
      station.CommandPending.set_release(1);
    }
    return true;
  };
  station.CommandParamA.set(3);
  station.CommandPending.set_release(1);
  PlatformAdvance(200);
  ASSERT_EQ(peer->commands.size(), 2u);
  EXPECT_EQ(peer->commands[0].parameter_a, 3);
  EXPECT_EQ(peer->commands[1].parameter_a, 9);
  EXPECT_EQ(station.CommandPending.get(), 0);
}

}  // namespace
}  // namespace pb
