// The controller board's own ports: the redundancy unit (0x242) and the
// configuration lamp (0x243). Host threads and the plate thread reach it at
// the same time, so every access takes the board's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/bus_slave.h"
#include "sim/port_device.h"

namespace pb::sim {

inline constexpr uint16_t board_redundancy_port = 0x242;
inline constexpr uint16_t board_lamp_port = 0x243;
inline constexpr uint8_t board_become_main = 0x80;
inline constexpr uint8_t board_become_standby = 0x87;
inline constexpr uint8_t board_main_bit = 0x01;  // of a redundancy port read
inline constexpr int board_never_follows = 0;    // BoardOptions::writes_to_follow

struct BoardOptions {
  bool starts_main = true;
  // Writes of one command in a row at which the board takes it up: 1 = at
  // the first; board_never_follows = it keeps its state whatever is written.
  int writes_to_follow = 1;
  // Bits 7..1 of a redundancy port read, which carry nothing.
  uint8_t unused_bits = 0xFE;
};

struct PortWrite {
  uint32_t tick;
  uint8_t value;
};

class Board : public PortModel {
 public:
  explicit Board(TickSource tick, BoardOptions options = {});

  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

  bool IsMain() const;
  uint8_t Lamp() const;  // last byte written to the lamp port, 0 at power-up
  std::vector<PortWrite> RedundancyWrites() const;
  std::size_t RedundancyWriteCount() const;
  std::vector<PortWrite> RedundancyWritesFrom(std::size_t first) const;  // the writes from index first on
  std::vector<PortWrite> LampWrites() const;

 private:
  TickSource tick_;
  const BoardOptions options_;
  mutable std::mutex mutex_;
  bool main_;
  uint8_t pending_command_ = 0;  // command being written in a row
  int pending_writes_ = 0;
  uint8_t lamp_ = 0;
  std::vector<PortWrite> redundancy_writes_;
  std::vector<PortWrite> lamp_writes_;
};

}  // namespace pb::sim
