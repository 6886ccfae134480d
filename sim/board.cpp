#include "sim/board.h"

namespace pb::sim {

Board::Board(TickSource tick, BoardOptions options) : tick_(tick), options_(options), main_(options.starts_main) {}

uint8_t Board::Read(uint16_t port) {
  std::lock_guard lock(mutex_);
  if (port == board_redundancy_port) {
    return static_cast<uint8_t>((options_.unused_bits & ~board_main_bit) | (main_ ? board_main_bit : 0));
  }
  return 0xFF;  // the lamp port cannot be read
}

void Board::Write(uint16_t port, uint8_t value) {
  std::lock_guard lock(mutex_);
  const uint32_t now = tick_ != nullptr ? tick_() : 0;
  if (port == board_lamp_port) {
    lamp_ = value;
    lamp_writes_.push_back({now, value});
    return;
  }
  if (port != board_redundancy_port) return;
  redundancy_writes_.push_back({now, value});
  // Watchdog writes of other modes carry no command and leave a run of one intact.
  if (value != board_become_main && value != board_become_standby) return;
  if (value != pending_command_) {
    pending_command_ = value;
    pending_writes_ = 0;
  }
  ++pending_writes_;
  if (options_.writes_to_follow != board_never_follows && pending_writes_ >= options_.writes_to_follow) {
    main_ = value == board_become_main;
  }
}

bool Board::IsMain() const {
  std::lock_guard lock(mutex_);
  return main_;
}

uint8_t Board::Lamp() const {
  std::lock_guard lock(mutex_);
  return lamp_;
}

std::vector<PortWrite> Board::RedundancyWrites() const {
  std::lock_guard lock(mutex_);
  return redundancy_writes_;
}

std::vector<PortWrite> Board::RedundancyWritesFrom(std::size_t first) const {
  std::lock_guard lock(mutex_);
  if (first >= redundancy_writes_.size()) return {};
  return {redundancy_writes_.begin() + static_cast<std::ptrdiff_t>(first), redundancy_writes_.end()};
}

std::size_t Board::RedundancyWriteCount() const {
  std::lock_guard lock(mutex_);
  return redundancy_writes_.size();
}

std::vector<PortWrite> Board::LampWrites() const {
  std::lock_guard lock(mutex_);
  return lamp_writes_;
}

}  // namespace pb::sim
