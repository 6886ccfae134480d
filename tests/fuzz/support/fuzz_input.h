// Reads a fuzzer's input as a stream of bytes and words; past its end every
// read gives zeros.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pb::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return position_ >= size_; }
  size_t Left() const { return Empty() ? 0 : size_ - position_; }
  uint8_t Byte() { return Empty() ? 0 : data_[position_++]; }
  uint16_t Word() {  // high byte first, as registers travel
    uint16_t high = Byte();
    return static_cast<uint16_t>(high << 8 | Byte());
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace pb::fuzz
