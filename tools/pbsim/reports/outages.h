// Outage figures of a run, from the stations' state bands and the faults of
// the plant: how long a fault took to make the driver lose a station (or a
// bus fault to show as BusOffline), how long the station stayed lost, how
// long it took to come back once the fault had ended, and the share of the
// run each station was online.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/pbsim/reports/run_record.h"

namespace pbsim {

struct Outage {
  std::string who;  // "station 3", "station 4 (plate slaves)"
  uint32_t down_ms = 0;
  std::optional<uint32_t> up_ms;
  std::optional<FaultWindow> fault;  // the fault that began last before the loss
};

std::vector<Outage> Outages(const RunRecord& run);

// Per mille of the run spent online (failing counts as online: the host still reads values).
int AvailabilityPerMille(const std::vector<StateSpan>& spans, uint32_t end_ms);

}  // namespace pbsim
