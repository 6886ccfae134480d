// How old the input values are that the host reads: a station's from the
// last input block the driver took, a plate slave's from the last card pass
// that brought its input bytes and that the plate thread converted. A failing
// station's inputs keep their last values with result 0 until it is lost, so
// the host cannot tell them from fresh ones; the reports mark them.
#include "tools/pbsim/host/runner.h"

#include "tools/pbsim/driver/host_status.h"

namespace pbsim::host_run {

void Runner::WatchPlateInputs(uint32_t t) {
  const uint64_t cycles = hw_.Card().Cycles();
  const bool moved = cycles != bus_cycles_seen_;
  bus_cycles_seen_ = cycles;
  // The card's bus ran, the driver's input exchange was not refused, and the
  // plate thread was not held.
  if (!moved || !card_running_ || !obstacles_.replies.empty() || LoadRelaxed(status_.hold) != 0) return;
  for (std::size_t i = 0; i < c_.slaves.size(); ++i)
    if (!c_.slaves[i].ini.station) plate_inputs_ms_[i] = t;
}

std::optional<uint32_t> Runner::StaleMs(int slave, uint32_t t) const {
  std::optional<uint32_t> read;
  if (c_.slaves[static_cast<std::size_t>(slave)].ini.station) {
    for (const StationTrack& track : stations_)
      if (track.slave == slave) read = track.watch.InputsReadMs();
  } else {
    read = plate_inputs_ms_[static_cast<std::size_t>(slave)];
  }
  if (!read) return std::nullopt;
  const uint32_t age = t - *read;
  if (age <= options_.stale_after_cycles * c_.plant.host_cycle_ms) return std::nullopt;
  return age;
}

}  // namespace pbsim::host_run
