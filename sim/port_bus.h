// One port device made of several models, each answering a range of ports:
// the master card (0x220..0x241) and the board (0x242..0x243). Ports nobody
// answers read 0xFF, as an empty ISA bus does, and swallow writes.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/port_device.h"

namespace pb::sim {

inline constexpr uint16_t card_port_first = 0x220;
inline constexpr uint16_t card_port_last = 0x241;
inline constexpr uint16_t board_port_first = 0x242;
inline constexpr uint16_t board_port_last = 0x243;
inline constexpr uint8_t unmapped_port_value = 0xFF;

class PortBus : public PortModel {
 public:
  // Both ends included. Map everything before the device is installed: the
  // map itself is not locked. Where ranges overlap, the first mapped wins.
  void Map(uint16_t first, uint16_t last, PortModel& model);
  void MapCard(PortModel& card) { Map(card_port_first, card_port_last, card); }
  void MapBoard(PortModel& board) { Map(board_port_first, board_port_last, board); }

  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

 private:
  struct Range {
    uint16_t first, last;
    PortModel* model;
  };
  PortModel* Find(uint16_t port) const;
  std::vector<Range> ranges_;
};

}  // namespace pb::sim
