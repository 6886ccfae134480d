// The redundancy and lamp ports against a simulated board, in virtual time,
// so that the retry pauses of a switch are exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "sim/board.h"
#include "sim/port_bus.h"

namespace pb::test {
namespace {

constexpr uint32_t start_tick = 1000;

// Stands in for the card: records which of its ports were touched.
class CardPorts : public sim::PortModel {
 public:
  uint8_t Read(uint16_t port) override {
    reads.push_back(port);
    return 0x5A;
  }
  void Write(uint16_t port, uint8_t) override { writes.push_back(port); }
  std::vector<uint16_t> reads, writes;
};

class BoardPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetIodbForTest();
    Db().HostStatus.set(&host_);
    PlatformUseVirtualTime(start_tick);
  }
  void TearDown() override { PlatformUsePortDevice(nullptr); }

  // A fresh board and card behind one bus, installed as the port device.
  sim::Board& Install(sim::BoardOptions options = {}) {
    board_.emplace(&PlatformTickCount, options);
    card_ = CardPorts{};
    bus_.emplace();
    bus_->MapCard(card_);
    bus_->MapBoard(*board_);
    const PlatformPortDevice device = bus_->Device();
    PlatformUsePortDevice(&device);
    return *board_;
  }

  HostStatusBlock host_{};
  std::optional<sim::Board> board_;
  CardPorts card_;
  std::optional<sim::PortBus> bus_;
};

TEST_F(BoardPortsTest, SwitchToXXXX) {
  struct Case {
    const char* name;
    sim::BoardOptions board;
    bool host_record;  // false: called before InitIODB stored one
    uint8_t mode;
    uint16_t result;
    int writes;  // of the mode, 10 ms apart
    bool main_after;
  };
  const Case cases[] = {
      {"main, already main", {.starts_main = true}, true, 0x80, 0, 1, true},
      {"main, taken up at once", {.starts_main = false}, true, 0x80, 0, 1, true},
      {"standby, taken up at the third write", {.starts_main = true, .writes_to_follow = 3}, true, 0x87, 0, 3, false},
      {"standby, taken up at the last try", {.starts_main = true, .writes_to_follow = 11}, true, 0x87, 0, 11, false},
      {"standby, stays main", {.starts_main = true, .writes_to_follow = sim::board_never_follows}, true, 0x87, 200,
       11, true},
      {"main, stays standby", {.starts_main = false, .writes_to_follow = sim::board_never_follows}, true, 0x80, 201,
       11, false},
      {"standby, taken up too late", {.starts_main = true, .writes_to_follow = 12}, true, 0x87, 200, 11, true},
      {"mode 0x05", {}, true, 0x05, 203, 0, true},
      {"mode 0x00", {}, true, 0x00, 203, 0, true},
      {"no host record yet", {.starts_main = false}, false, 0x80, 0, 1, true},
      {"no host record, refused", {.starts_main = true, .writes_to_follow = sim::board_never_follows}, false, 0x87,
       200, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board& board = Install(c.board);
    host_ = HostStatusBlock{};
    host_.redundancy_mode = 0x11;
    Db().HostStatus.set(c.host_record ? &host_ : nullptr);
    const uint32_t start = PlatformTickCount();

    EXPECT_EQ(SwitchToXXXX(c.mode), c.result);

    const std::vector<sim::PortWrite> writes = board.RedundancyWrites();
    ASSERT_EQ(writes.size(), static_cast<std::size_t>(c.writes));
    for (int k = 0; k < c.writes; ++k) {
      EXPECT_EQ(writes[k].value, c.mode);
      EXPECT_EQ(writes[k].tick - start, static_cast<uint32_t>(10 * k));
    }
    // Sleeps only between tries: a refused switch ends at its last write.
    EXPECT_EQ(PlatformTickCount() - start, static_cast<uint32_t>(c.writes > 0 ? 10 * (c.writes - 1) : 0));
    EXPECT_EQ(board.IsMain(), c.main_after);
    EXPECT_EQ(host_.redundancy_mode, c.host_record ? c.mode : 0x11);
    EXPECT_TRUE(board.LampWrites().empty());
    EXPECT_TRUE(card_.writes.empty());
  }
}

TEST_F(BoardPortsTest, WatchDog344) {
  struct Case {
    const char* name;
    bool host_record;
    uint8_t stored_mode;
    uint8_t written;
  };
  const Case cases[] = {
      {"main", true, 0x80, 0x80},
      {"standby", true, 0x87, 0x87},
      {"nothing commanded", true, 0x00, 0x80},
      {"no host record yet", false, 0x87, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Board& board = Install();
    host_.redundancy_mode = c.stored_mode;
    Db().HostStatus.set(c.host_record ? &host_ : nullptr);
    WatchDog344();
    const std::vector<sim::PortWrite> writes = board.RedundancyWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value, c.written);
    EXPECT_EQ(card_.reads, std::vector<uint16_t>{0x220});
    EXPECT_TRUE(card_.writes.empty());
    EXPECT_EQ(host_.redundancy_mode, c.stored_mode);
  }
}

// A refused mode is kept and repeated by the watchdog with bit 7 set.
TEST_F(BoardPortsTest, WatchDogRepeatsARefusedMode) {
  sim::Board& board = Install();
  EXPECT_EQ(SwitchToXXXX(0x05), 203);
  EXPECT_TRUE(board.RedundancyWrites().empty());
  EXPECT_EQ(host_.redundancy_mode, 0x05);
  WatchDog344();
  ASSERT_EQ(board.RedundancyWrites().size(), 1u);
  EXPECT_EQ(board.RedundancyWrites()[0].value, 0x85);
  // From an index: what came since a look.
  WatchDog344();
  const std::vector<sim::PortWrite> since = board.RedundancyWritesFrom(1);
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0].value, 0x85);
  EXPECT_TRUE(board.RedundancyWritesFrom(2).empty());
  EXPECT_TRUE(board.RedundancyWritesFrom(7).empty());
}

TEST_F(BoardPortsTest, CheckMainReadsBitZero) {
  struct Case {
    bool main;
    uint8_t unused_bits;
    uint8_t port;  // what the redundancy port reads
    int32_t result;
  };
  const Case cases[] = {{false, 0xFE, 0xFE, 0}, {true, 0x00, 0x01, 1}, {true, 0xFE, 0xFF, 1}, {false, 0x00, 0x00, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    sim::Board& board = Install({.starts_main = c.main, .unused_bits = c.unused_bits});
    ASSERT_EQ(board.Read(sim::board_redundancy_port), c.port);
    EXPECT_EQ(CheckMain(), c.result);
    EXPECT_TRUE(board.RedundancyWrites().empty());
  }
}

TEST_F(BoardPortsTest, ConfigLamp) {
  sim::Board& board = Install();
  TurnConfiglampOn();
  EXPECT_EQ(board.Lamp(), 1);
  TurnConfiglampOff();
  EXPECT_EQ(board.Lamp(), 0);
  ASSERT_EQ(board.LampWrites().size(), 2u);
  EXPECT_TRUE(board.RedundancyWrites().empty());
  EXPECT_TRUE(card_.reads.empty());
}

// Ports that no model answers read 0xFF and swallow writes.
TEST(PortBus, UnmappedPorts) {
  CardPorts card;
  sim::PortBus bus;
  bus.MapCard(card);
  bus.Write(0x244, 1);
  EXPECT_EQ(bus.Read(0x21F), 0xFF);
  EXPECT_EQ(bus.Read(0x242), 0xFF);
  EXPECT_EQ(bus.Read(0x241), 0x5A);
  EXPECT_EQ(card.reads, std::vector<uint16_t>{0x241});
  EXPECT_TRUE(card.writes.empty());
}

}  // namespace
}  // namespace pb::test
