#include "sim/port_device.h"

namespace pb::sim {

PortModel::~PortModel() = default;

}  // namespace pb::sim
