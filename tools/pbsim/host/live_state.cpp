// What the live view shows of the run at one moment.
#include "tools/pbsim/host/runner.h"

#include "tools/pbsim/driver/host_status.h"

namespace pbsim::host_run {

LiveState Runner::Live(uint32_t t) {
  LiveState live;
  live.plant = r_.plant;
  live.t_ms = t;
  live.duration_ms = r_.duration_ms;
  live.card_running = card_running_;
  live.board_main = board_main_;
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    LiveStation station;
    station.report = r_.stations[i];
    station.report.state = stations_[i].lost ? "lost" : HostStateName(stations_[i].state);
    station.identity = stations_[i].identity;
    station.failures = stations_[i].watch.Failures();
    station.cause = stations_[i].watch.LastCause();
    live.stations.push_back(std::move(station));
  }
  live.plate_stations = r_.plate_stations;
  for (std::size_t i = 0; i < c_.plant.faults.size(); ++i)
    if (fault_active_[i])
      live.active_faults.push_back(FaultText(c_.plant.faults[i]) + " (line " + std::to_string(c_.plant.faults[i].line) +
                                   ") since " + FormatMs(c_.plant.faults[i].from_ms));
  // As many as a tall window has rows for; the view shows what fits.
  const std::size_t events = std::min<std::size_t>(r_.timeline.size(), live_events_max);
  live.last_events.assign(r_.timeline.end() - static_cast<std::ptrdiff_t>(events), r_.timeline.end());
  for (int s = c_.plant.first_station; s <= c_.plant.last_station && s <= 16; ++s) {
    LivePlates plates;
    plates.station = s;
    plates.result = d_.IOStationCheck(static_cast<uint16_t>(s), plates.check.data());
    if (plates.result != 0) live.plates.push_back(plates);
  }
  live.status = Status();
  live.points = Points();
  return live;
}

}  // namespace pbsim::host_run
