// The host's run of one plant, as one object: what it keeps between host
// cycles, and its parts, each in a file of its own: the loop (run_loop.cpp),
// the plant's side (plant_side.cpp), the host's actions (host_actions.cpp),
// what the host sees (host_view.cpp), the expectations (expectations.cpp),
// the run's record (run_record.cpp) and the live view's state (live_state.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/ProfibusDrv.h"
#include "tools/pbsim/driver/driver.h"
#include "tools/pbsim/hardware/hardware.h"
#include "tools/pbsim/host/run.h"
#include "tools/pbsim/host/run_helpers.h"
#include "tools/pbsim/views/live_view.h"

namespace pbsim::host_run {

class Runner {
 public:
  Runner(const CheckedPlant& c, const RunOptions& options, const Driver& driver, Hardware& hardware, RunRecord& result);

  bool Start(std::string& error);

  void Loop();

 private:
  uint32_t Now() const { return d_.PlatformTickCount() - t0_; }
  uint32_t Tick(uint32_t t_ms) const { return t0_ + t_ms; }

  // fields: what the event is about, beside its text.
  void Event(uint32_t t, std::string what, TimelineEvent fields = {});
  static TimelineEvent About(std::string kind, std::string change, std::optional<int> station = std::nullopt);

  // One host cycle.
  void Step(uint32_t t);

  // A simulated output's value as Hardware::Output gives it, without asking
  // for when it changed.
  std::optional<int64_t> OutputValue(const PointTarget& target, PointKind kind, int index) const;

  // The points asked for, each at its own interval.
  void TakeSamples(uint32_t t);

  void Mark(const Expectation& e, uint32_t t, bool held);

  // Plant side: faults and inputs as they stand at t.
  void ApplyPlant(uint32_t t);

  // What the faults install changes only where a window begins or ends.
  void ApplyFaults(uint32_t t);

  std::string FaultText(const PlantFault& f) const;

  // The fault window of one kind that is current or next at t.
  std::optional<std::pair<uint32_t, uint32_t>> Window(uint32_t t, FaultKind kind, int station) const;

  void InstallBusDown(uint32_t t);

  void InstallStationFaults(StationTrack& track, uint32_t t);

  int64_t WaveValue(std::size_t index, const PlantInput& in, uint32_t t) const;

  // The plant's inputs grouped by point, in the order of the points' texts,
  // each with its simulated plate looked up once.
  void PrepareInputs();

  // The first time after t at which the input's value or whether it is
  // active may differ from what it is at t (it may also stay the same).
  static uint32_t NextInputChange(const PlantInput& in, uint32_t t);

  // Where windows overlap, the input listed last wins; a point's plate is
  // told only when its value changes. An input is looked at again only once
  // it may have changed.
  void ApplyInputs(uint32_t t);

  void WriteHold();

  void RunActions(uint32_t t);

  void Act(const HostAction& a, uint32_t t);

  HostStatusSnapshot Status() const;

  // What the host sees: the station list, the diagnostic headers, its status record.
  void Sample(uint32_t t);

  // How old the inputs of a slave (index into c_.slaves) are at t when they
  // are older than --stale-after host cycles (input_age.cpp).
  void WatchPlateInputs(uint32_t t);
  std::optional<uint32_t> StaleMs(int slave, uint32_t t) const;

  // The card's resets and start-up sequences until it runs (card_watch.cpp).
  void WatchCard(uint32_t t);
  std::string CardNotStartedWhy() const;

  // Redundancy-port writes that no SwitchToXXXX of the host made: WatchDog344.
  void ScanWatchdogWrites(uint32_t t);

  void Bit(uint32_t t, bool on, bool& was, const char* set_text, const char* clear_text, const char* kind);

  // A change of the station's state, or failures that repeated its loss actions.
  void Transition(StationTrack& track, HostState state, int identity, int plates, uint32_t t, bool loss_actions);

  // A plate slave at plate 0 of the station's own number: the host's
  // SinglePlateRequest reports it before the station's diagnostic header.
  int HeaderPlateSlave(int start_port) const;

  // Why an input block that was read made the driver unconfigure the station.
  std::string InvalidBlockWhy(int sp) const;

  // The first fault of the kind in the file that is active now, on the
  // station where one is named.
  const PlantFault* ActiveFault(FaultKind kind, std::optional<int> station = std::nullopt) const;

  bool BusDownActive() const { return ActiveFault(FaultKind::bus_down) != nullptr; }

  // Why no request of a station on the bus can reach it, or its reply the
  // driver; empty when they can.
  void Unreachable(Obstacles& why) const;

  const std::string& NoReply(int sp);

  // The fault flag, with the station whose loss or invalid block set it.
  void FaultFlag(uint32_t t, bool on);

  static std::string Join(const std::vector<std::string>& parts);

  void KeepRequests(StationTrack& track, int sp, const std::vector<pb::sim::HeardRequest>& heard);

  // The block requests the driver counted since the last host cycle.
  uint64_t Requests(StationTrack& track, const uint8_t* header);

  StationReport& Report(const StationTrack& track);

  // Only the output changes not yet seen on their plates are looked at.
  void CheckLatencies();

  // Events (watchdog writes, commands) count from the start of the window.
  static uint32_t WindowStart(const Expectation& e) {
    return e.timing == ExpectTiming::by ? e.after_ms : e.timing == ExpectTiming::during ? e.from_ms : 0;
  }

  // Whether the expectation holds now, and what was seen.
  bool Holds(const Expectation& e, uint32_t t, Seen& seen);

  void CheckExpectations(uint32_t t);

  void Finish(uint32_t t);

  void InitReports();

  std::vector<PointRow> Points();

  LiveState Live(uint32_t t);

  struct AppliedFaults {
    std::optional<std::pair<uint32_t, uint32_t>> silent;  // the window installed
    bool valid = false;
    pb::sim::ReplyFault reply = pb::sim::ReplyFault::kNone;
    uint8_t function = 0;
    pb::sim::InputMarkerFault markers = pb::sim::InputMarkerFault::kNone;
    std::vector<int> status;
  };

  const CheckedPlant& c_;
  const RunOptions& options_;
  const Driver& d_;
  Hardware& hw_;
  RunRecord& r_;
  PlatformPortDevice device_{};
  HostStatusBlock status_{};
  IodbDescriptor descriptor_{};
  uint32_t t0_ = 0;
  std::vector<StationTrack> stations_;
  std::vector<int> plate_stations_;
  std::vector<bool> plate_station_online_;  // per plate_stations_ entry
  std::vector<std::size_t> action_order_;
  std::size_t next_action_ = 0;
  std::vector<bool> fault_active_;
  std::vector<uint32_t> fault_since_ms_;  // the host cycle at which each was installed
  bool faults_applied_ = false;
  uint32_t next_fault_change_ms_ = 0;  // the next time a fault window begins or ends
  std::optional<std::pair<uint32_t, uint32_t>> bus_window_;
  std::vector<AppliedFaults> applied_;  // per start port that a station has, StationTrack::fault_slot
  std::vector<int> status_scratch_;
  int input_refused_ = 0, output_refused_ = 0;
  struct InputPoint {
    PointRef point;
    std::optional<PointTarget> target;
    std::vector<std::size_t> inputs;  // the plant's inputs for the point, in file order
    bool dirty = false;               // one of them changed
    std::optional<int64_t> now;       // the value, while one of them is active
    std::optional<int64_t> applied;   // last told to the plate
  };
  std::vector<InputPoint> input_points_;
  std::vector<std::size_t> input_slot_;  // per plant input, into input_points_
  struct InputState {
    bool looked = false;  // at next_ms' time or before
    bool active = false;
    int64_t value = 0;
    uint32_t next_ms = 0;  // when it may change
  };
  std::vector<InputState> input_states_;  // per plant input
  std::map<uint16_t, int32_t> host_outputs_;
  bool action_hold_ = false;
  bool card_running_ = false;
  int card_resets_seen_ = 0, card_startups_seen_ = 0;
  uint64_t bus_cycles_seen_ = 0;
  std::vector<std::optional<uint32_t>> plate_inputs_ms_;  // per slave, plate slaves only
  bool alive_ = false, fault_flag_ = false;
  Obstacles obstacles_;  // this host cycle's, for the station watches
  std::string no_reply_;
  std::vector<pb::sim::HeardRequest> heard_;  // one station's, this host cycle; its storage is reused
  std::vector<pb::sim::ReplyOut> replies_;    // the same for its replies
  std::vector<std::string> flag_causes_;  // this host cycle's stations that set the fault flag
  std::optional<std::size_t> flag_event_;  // a fault-flag event still without its cause
  uint32_t flag_set_ms_ = 0;
  bool board_main_ = true;
  std::size_t redundancy_writes_seen_ = 0;
  std::vector<uint32_t> watchdog_ms_;
  std::vector<ExpectState> expect_;
  std::vector<std::size_t> pending_expectations_;  // indices into expect_ of those not yet judged, in order
  std::vector<uint32_t> next_sample_;
  // The simulated plates behind the points sampled and expected, looked up once.
  std::vector<std::optional<PointTarget>> sample_targets_, expect_targets_;
  std::vector<std::ptrdiff_t> expect_tracks_;  // station expectations: into stations_, -1 for none
  struct UnseenLatency {
    std::size_t index = 0;  // into r_.latencies
    PointTarget target;
  };
  std::vector<UnseenLatency> unseen_latencies_;
  std::vector<ExpectationOutcome> action_outcomes_;
};

}  // namespace pbsim::host_run
