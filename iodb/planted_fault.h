// Test builds only: one fault put into the driver on purpose, to show that
// the plant tool's chaos runs catch it (tests/chaos/). A build names it with
// the compile definition PB_PLANTED_FAULT; every other build has none, and
// each hook below folds away.
#pragma once

namespace pb {

enum class PlantedFault {
  none,
  stale_reply,          // a later request of a read takes the reply still in the window
  lost_output_change,   // the dirty flag is cleared after the third write, not taken before it
  wrong_plate,          // a plate answers under both station numbers by its low four bits
  outputs_by_position,  // a new configuration leaves outputs where they were in Plates[]
};

#ifdef PB_PLANTED_FAULT
inline constexpr PlantedFault planted_fault = PlantedFault::PB_PLANTED_FAULT;
#else
inline constexpr PlantedFault planted_fault = PlantedFault::none;
#endif

constexpr bool Planted(PlantedFault fault) { return planted_fault == fault; }

}  // namespace pb
