#include "station/station_thread.h"

#include <atomic>

#include "iodb/iodb.h"
#include "platform/platform.h"
#include "station/configuration_change.h"
#include "station/link.h"
#include "station/register_map.h"

namespace pb {

namespace {

void CountFailure(CcStation& station) { station.FailCount.set(static_cast<uint16_t>(station.FailCount.get() + 1)); }

// The station must be configured afresh (and, when lost, reached again
// first), and its outputs written again.
void Unconfigure(CcStation& station, const StationConfiguration& to) {
  ChangeConfiguration(station, to);
  station.WriteCount.set(0);
  station.OutputsDirty.set(1);
  SetHostStationFault();
}

void FailureCheck(CcStation& station) {
  if (station.FailCount.get() <= station_failures_tolerated) return;
  Unconfigure(station, Lost(station));
}

void ConfigurationStep(CcStation& station) {
  station.OfflinePassCount.set(0);
  if (ReadStationConfig(station) != 0) {
    CountFailure(station);
  } else {
    StationConfiguration reached = ConfigurationOf(station);
    reached.offline = 0;
    ChangeConfiguration(station, reached);
    station.FailCount.set(0);
    UpdateStationMasks();
  }
  FailureCheck(station);
}

// The write that makes the outputs clean takes the dirty flag before it packs,
// so a host change made while it is under way sets the flag again and is sent
// by later passes.
void WriteOutputs(CcStation& station) {
  bool last_write = station.WriteCount.get() == writes_until_clean - 1;
  if (last_write) station.OutputsDirty.exchange(0, std::memory_order_acq_rel);
  if (WriteStationOutputs(station) != 0) {
    if (last_write) station.OutputsDirty.set(1);
    CountFailure(station);
    return;
  }
  station.FailCount.set(0);
  uint16_t writes = static_cast<uint16_t>(station.WriteCount.get() + 1);
  station.WriteCount.set(writes >= writes_until_clean ? 0 : writes);
}

void CyclicStep(CcStation& station) {
  // Taken at once, so a request the host makes while this one is sent is
  // kept for the next pass.
  int32_t command = station.CommandPending.exchange(0, std::memory_order_acq_rel);
  SendStationCommand(station, command);

  uint32_t tick = platform::TickCount();
  station.CycleTime.set(static_cast<uint16_t>(static_cast<uint16_t>(tick) -
                                              static_cast<uint16_t>(station.LastCycleTick.get())));
  station.LastCycleTick.set(tick);

  switch (ReadStationInputs(station)) {
    case 1:  // markers wrong: configure again at once, not a failure
      Unconfigure(station, Unconfigured(station));
      break;
    case 2:
      CountFailure(station);
      break;
    default:
      SetHostIoAlive();
      station.FailCount.set(0);
      if (station.OutputsDirty.get() != 0 && OutputGateOpen()) WriteOutputs(station);
      break;
  }
  FailureCheck(station);
}

bool Held() {
  const HostStatusBlock* host = HostStatus();
  return host != nullptr && LoadHostRecord(host->hold) != 0;
}

}  // namespace

void StationThread(void* argument) {
  CcStation& station = *static_cast<CcStation*>(argument);
  bool first_pass = true;
  for (;;) {
    if (Held()) {
      platform::Sleep(station_hold_pass_ms);
      first_pass = true;
      continue;
    }
    if (Db().CardStarted.get() == 0) {
      platform::Sleep(station_card_wait_ms);
      continue;
    }
    if (first_pass) {
      UpdateStationMasks();
      first_pass = false;
    }
    if (station.Offline.get() == 1) {
      uint16_t passes = static_cast<uint16_t>(station.OfflinePassCount.get() + 1);
      station.OfflinePassCount.set(passes);
      if (passes < offline_passes_per_attempt) continue;
      ConfigurationStep(station);
    } else if (station.StationId.get() == 0) {
      ConfigurationStep(station);
    } else {
      CyclicStep(station);
    }
  }
}

}  // namespace pb
