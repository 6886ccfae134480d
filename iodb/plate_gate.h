// The gate between host stores into a station's plate outputs and the station
// thread, which moves outputs to their plates' new places when it takes a new
// configuration. Host stores never wait: while the gate is closed they store
// nothing and report the station as not ready, as it then is.
#pragma once

#include <atomic>
#include <cstdint>

#include "iodb/iodb.h"

namespace pb {

inline constexpr uint32_t plate_gate_closed = 1;
inline constexpr uint32_t plate_gate_store = 2;  // one store under way

// Host side. True when the plates are open; the store then ends with LeavePlateStore.
inline bool EnterPlateStore(CcStation& station) {
  const uint32_t before = station.PlateGate.fetch_add(plate_gate_store, std::memory_order_acquire);
  if ((before & plate_gate_closed) == 0) return true;
  station.PlateGate.fetch_sub(plate_gate_store, std::memory_order_relaxed);
  return false;
}
inline void LeavePlateStore(CcStation& station) {
  station.PlateGate.fetch_sub(plate_gate_store, std::memory_order_release);
}

}  // namespace pb
