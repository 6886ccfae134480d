#include "iodb/iodb.h"

#include <memory>

namespace pb {

// Constant-initialized, all zero: nothing runs at load, so the board's
// library, which has no C++ runtime to run constructors, needs nothing.
constinit Iodb iodb_instance{};

bool OutputGateOpen() {
  HostStatusBlock* host = HostStatus();
  if (host == nullptr) return false;
  return (LoadHostRecord(host->fault_flags) & output_block_mask) == 0 &&
         (LoadHostRecord(host->io_flags) & outputs_allowed_bit) != 0;
}

void SetHostIoAlive() {
  if (HostStatusBlock* host = HostStatus()) OrRelaxed(host->io_flags, io_alive_bit);
}

void SetHostStationFault() {
  if (HostStatusBlock* host = HostStatus()) OrRelaxed(host->fault_flags, station_fault_bit);
}

void ResetIodbForTest() {
  std::destroy_at(&iodb_instance);
  // Value-initializes in place, so fields return to zero.
  std::construct_at(&iodb_instance);
}

}  // namespace pb
