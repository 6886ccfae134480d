// One chaos seed's run, as one object: the plan's plant on the simulated
// hardware, a host that acts at random within the plan, and the checks.
// Its parts: the loop and report (chaos_loop.cpp), the plant's side
// (chaos_plant_side.cpp), the host (chaos_host.cpp), the safety invariants
// (chaos_safety.cpp) and the liveness check (chaos_liveness.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/ProfibusDrv.h"
#include "tools/pbsim/chaos/chaos_plan.h"
#include "tools/pbsim/chaos/chaos_run.h"
#include "tools/pbsim/chaos/chaos_state.h"
#include "tools/pbsim/driver/driver.h"
#include "tools/pbsim/hardware/hardware.h"

namespace pbsim::chaos_run {

class ChaosRunner {
 public:
  ChaosRunner(const ChaosPlan& plan, const ChaosOptions& options, const Driver& driver, Hardware& hardware,
              ChaosOutcome& outcome)
      : plan_(plan), options_(options), d_(driver), hw_(hardware), out_(outcome), host_random_(plan.seed ^ 0x5eed) {}

  bool Start();

  void Loop();

  std::string Report() const;

 private:
  uint32_t Now() const { return d_.PlatformTickCount(); }

  StationState& StationOfPlan(int index);

  void Event(uint32_t t, std::string what) {
    if (options_.report) timeline_.emplace_back(t, std::move(what));
  }

  void Fail(uint32_t t, const std::string& invariant, const std::string& detail);

  uint32_t LivenessDue() const;
  bool Quiet(uint32_t t) const { return t >= plan_.heal_ms; }

  // -------------------------------------------------------------------------
  // The plant.

  void EnterLayout(StationState& s, size_t index, uint32_t t);

  void ApplyLayouts(uint32_t t);

  void ApplyPlateStatus(StationState& s, uint32_t t);

  static bool Active(const ChaosFaultWindow& f, uint32_t t) { return t >= f.from_ms && t < f.to_ms; }

  void ApplyFaults(uint32_t t);

  History& HistoryOf(int slave, int uid, int kind, int k) { return histories_[{slave, uid, kind, k}]; }

  // Plant inputs change at the plan's rate, one point (or word) at a time.
  void ChangeInputs(uint32_t t);

  void ChangeOneInput(uint32_t t);

  // -------------------------------------------------------------------------
  // The host.

  // The first station of the table that covers a station number; nullptr for none.
  StationState* Covering(int station_number);

  void HostCycle(uint32_t t);

  // Offline / unconfigured / identity of every station as the driver tells it.
  void ReadStationStates();

  struct OutputTarget {
    int station = 0, plate = 0, kind = ao, point = 0;
  };

  // An output the plant has somewhere, or now and then one it has not.
  std::optional<OutputTarget> PickOutput();

  bool IsCommandPoint(int station, int plate, int kind, int point);

  static uint32_t OutputKey(int kind, uint16_t address) { return static_cast<uint32_t>(kind) << 16 | address; }

  void SetOneOutput(uint32_t t);

  // A station command: parameters on plate 0's ao0 and ao1, then the trigger
  // do0 from 0 to 1.
  void RecordSet(int kind, uint16_t address, uint32_t t, int32_t value) {
    host_sets_[OutputKey(kind, address)].push_back({t, value});
  }

  void CommandStep(uint32_t t);

  // -------------------------------------------------------------------------
  // Invariants.

  void Observe(uint32_t t);

  uint32_t ExcusedSince(const std::vector<Interval>& own, uint32_t tail, uint32_t t) const;

  void Check(uint32_t t);

  void CheckStatusRecord(uint32_t t);

  struct InputAddress {
    int station, plate, kind, point;
  };

  void BuildInputAddresses();

  void CheckInputs(uint32_t t);

  // The value is one a plate answering to the address had within the bound.
  bool InputPlausible(const InputAddress& a, int32_t value, uint32_t t, std::string& why);

  // Values a plate may hold for a host address: 0, or one the host stored.
  bool OutputAllowed(int kind, int station, int plate, int point, int32_t value) const;

  void CheckOutputs(uint32_t t);

  void CheckCommands(uint32_t t);

  void CheckFrames(uint32_t t);

  void CheckLiveness(uint32_t t);

  const ChaosPlan& plan_;
  const ChaosOptions& options_;
  const Driver& d_;
  Hardware& hw_;
  ChaosOutcome& out_;
  ChaosRandom host_random_;
  PlatformPortDevice device_{};
  HostStatusBlock status_{};
  HostStatusBlock host_{};  // the record as the host left it
  IodbDescriptor descriptor_{};
  std::vector<StationState> stations_;
  std::vector<PlateSlaveState> plate_slaves_;
  std::map<std::tuple<int, int, int, int>, History> histories_;
  std::map<uint32_t, History> host_sets_;
  std::vector<InputAddress> input_addresses_;
  std::vector<Interval> global_excuses_;
  size_t card_wait_ = 0;
  std::optional<size_t> fault_interval_;
  bool fault_seen_ = false;
  bool card_running_ = false;  // and the driver exchanging
  bool card_ran_ = false;
  uint32_t card_running_ms_ = 0;
  uint32_t exchange_ms_ = 0, plate_fresh_ms_ = 0, plate_liveness_ms_ = 0, liveness_ms_ = 0;
  bool liveness_checked_ = false;
  uint32_t end_ms_ = 0;
  bool bus_down_ = false, hold_ = false, stalled_ = false, forbidden_ = false;
  int input_polls_ = 0, output_polls_ = 0;
  uint32_t next_flag_clear_ = 0;
  uint32_t input_credit_ = 0, set_credit_ = 0, command_credit_ = 0;
  int set_events_ = 0;
  uint64_t inputs_checked_ = 0, blocks_checked_ = 0, slave_cycles_checked_ = 0;
  std::vector<std::pair<uint32_t, std::string>> timeline_;
};

}  // namespace pbsim::chaos_run
