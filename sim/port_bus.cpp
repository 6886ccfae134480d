/*
 * Routes each port access to a model by searching the ranges in mapping order, with a fallback
 * when none matches.
 */
#include "sim/port_bus.h"

namespace pb::sim {

// Only the model's address is kept, so it must outlive its use here.
void PortBus::Map(uint16_t first, uint16_t last, PortModel& model) { ranges_.push_back({first, last, &model}); }

PortModel* PortBus::Find(uint16_t port) const {
  for (const Range& range : ranges_) {
    if (range.first <= port && port <= range.last) return range.model;
  }
  return nullptr;
}

uint8_t PortBus::Read(uint16_t port) {
  PortModel* model = Find(port);
  return model != nullptr ? model->Read(port) : unmapped_port_value;
}

void PortBus::Write(uint16_t port, uint8_t value) {
  if (PortModel* model = Find(port)) model->Write(port, value);
}

}  // namespace pb::sim
