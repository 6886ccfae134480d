// A simulated bus slave behind the simulated master card. The card calls
// its slaves once per bus cycle, under the card's own lock, from whichever
// thread touched the card's ports.
#pragma once

#include <cstdint>
#include <span>

namespace pb::sim {

// Tick source of the simulated hardware: the tick count the library sees
// (PlatformTickCount, called directly or through dlsym).
using TickSource = uint32_t (*)();

class BusSlave {
 public:
  virtual ~BusSlave() = default;
  // The slave's output bytes as the master sent them in this bus cycle.
  virtual void ReceiveOutputs(std::span<const uint8_t> outputs, uint32_t tick) = 0;
  // The slave fills its input bytes for the master in this bus cycle.
  virtual void ProduceInputs(std::span<uint8_t> inputs, uint32_t tick) = 0;
};

}  // namespace pb::sim
