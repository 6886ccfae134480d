// Simulated hardware is reached by the driver through a PlatformPortDevice.
// Each model implements PortModel; PortModel::Device() gives the C struct
// to hand to PlatformUsePortDevice.
#pragma once

#include <cstdint>

#include "api/ProfibusDrv.h"

namespace pb::sim {

class PortModel {
 public:
  virtual ~PortModel();
  virtual uint8_t Read(uint16_t port) = 0;
  virtual void Write(uint16_t port, uint8_t value) = 0;

  PlatformPortDevice Device() {
    return PlatformPortDevice{this,
                              [](void* self, uint16_t port) { return static_cast<PortModel*>(self)->Read(port); },
                              [](void* self, uint16_t port, uint8_t value) {
                                static_cast<PortModel*>(self)->Write(port, value);
                              }};
  }
};

}  // namespace pb::sim
