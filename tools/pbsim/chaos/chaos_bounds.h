// The chaos runs' time bounds: the tool's own model of how fast the driver
// must move a value or come back after a fault, from the driver's figures
// (driver/limits.h) and the plan's bus cycle. chaos_bounds.cpp says how each
// bound follows from the driver's passes.
#pragma once

#include <cstdint>

#include "tools/pbsim/chaos/chaos_plan.h"

namespace pbsim::chaos_run {

inline constexpr uint32_t host_cycle_ms = 10;  // the chaos host's cycle

// One exchange on a station link, a request and its reply, with nothing in
// the way; gate_closes: a station gone for good closes the output gate once a cycle.
uint32_t ExchangeMs(uint32_t bus_cycle_ms, bool gate_closes);

// A station's registers in requests of at most 43.
int Chunks(int registers);

struct StationBounds {
  uint32_t fresh_ms = 0;     // an input value the host reads is at most this old
  uint32_t liveness_ms = 0;  // cyclic again, outputs written, after the faults heal
  uint32_t delivery_ms = 0;  // a store on the plate, with nothing in the way
};

StationBounds BoundsOf(const ChaosStation& station, uint32_t exchange_ms);

// Plate slaves: how old a value the host reads may be, and how soon after
// the heal they serve again.
uint32_t PlateSlaveFreshMs(uint32_t bus_cycle_ms);
uint32_t PlateSlaveLivenessMs(uint32_t bus_cycle_ms);

// In real time a thread wakes late by as much as the machine is loaded, so
// every bound is twice its virtual-time value and a second more; a host
// cycle that took far longer than it should (the process itself was held)
// excuses the checks that depend on time, as a fault does.
inline constexpr uint32_t real_time_slack_ms = 1000;
inline constexpr uint32_t real_time_late_cycle_ms = 100;  // over its own 10 ms
inline uint32_t RealTimeBound(uint32_t bound) { return 2 * bound + real_time_slack_ms; }

}  // namespace pbsim::chaos_run
