// One chaos seed's run, as one object: the plan's plant on the simulated
// hardware, a host that acts at random within the plan, and the checks.
// Its parts: the loop and report (chaos_loop.cpp), the plant's side
// (chaos_plant_side.cpp), the host (chaos_host.cpp), the invariants by
// family (chaos_invariants.h: chaos_safety.cpp, chaos_inputs.cpp,
// chaos_outputs.cpp, chaos_watchdog.cpp, chaos_output_gate.cpp,
// chaos_mask_truth.cpp, chaos_queries.cpp, chaos_failure_counts.cpp,
// chaos_reply_checks.cpp, chaos_timing.cpp, chaos_card_passes.cpp,
// chaos_handshakes.cpp, chaos_point_results.cpp, chaos_read_chunks.cpp,
// chaos_restart.cpp) and the liveness check
// (chaos_liveness.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <atomic>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/ProfibusDrv.h"
#include "tools/pbsim/chaos/chaos_detection.h"
#include "tools/pbsim/chaos/chaos_plan.h"
#include "tools/pbsim/chaos/chaos_preemptions.h"
#include "tools/pbsim/chaos/chaos_run.h"
#include "tools/pbsim/chaos/chaos_second_host.h"
#include "tools/pbsim/chaos/chaos_state.h"
#include "tools/pbsim/driver/driver.h"
#include "tools/pbsim/hardware/hardware.h"

namespace pbsim::chaos_run {

class ChaosRunner {
 public:
  ChaosRunner(const ChaosPlan& plan, const ChaosOptions& options, const Driver& driver, Hardware& hardware,
              ChaosOutcome& outcome)
      : plan_(plan),
        options_(options),
        d_(driver),
        hw_(hardware),
        out_(outcome),
        host_random_(plan.seed ^ 0x5eed),
        second_random_(plan.seed ^ 0x2d5eed),
        query_random_(plan.seed ^ 0x3e5eed),
        redundancy_random_(plan.seed ^ 0x4e5eed) {}

  bool Start();

  void Loop();

  std::string Report() const;

 private:
  // From InitIODB on: in real time the clock starts where the system's is.
  uint32_t Now() const { return d_.PlatformTickCount() - start_tick_; }

  StationState& StationOfPlan(int index);

  void Event(uint32_t t, std::string what) {
    if (options_.report) timeline_.emplace_back(t, std::move(what));
  }

  void Fail(uint32_t t, const char* invariant, const std::string& detail);

  uint32_t LivenessDue() const;
  bool Quiet(uint32_t t) const { return t >= plan_.heal_ms; }

  // Interleaving: on from before InitIODB until the faults heal.
  void StartInterleaving();
  void StopInterleaving(uint32_t t);
  void NextInterleavingWindow(uint32_t t);
  // After every call of the driver that may have let the schedule run.
  void AfterCall() {
    if (preemptions_.On()) preemptions_.Update(Now());
  }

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

  // What the plant has sent since the run last looked: the inputs of a
  // station's input-block replies, a plate slave's inputs of its bus cycles.
  // Before each change of an input, so that what was sent is told apart by
  // value, and before each check of what the host read.
  void Settle(StationState& s);
  void Settle(PlateSlaveState& p);
  void SettleAll();
  void SettleIfRan();

  // -------------------------------------------------------------------------
  // The host.

  // The first station of the table that covers a station number; nullptr for none.
  StationState* Covering(int station_number);
  int EntryOf(const StationState& s) const { return static_cast<int>(&s - stations_.data()); }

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

  // One store through SetAoAD or SetDoAD, recorded when the driver took it;
  // while a contended one is held back, the second host thread may store
  // into the same output (never into a station's command points).
  // The one call of SetAoAD or SetDoAD a store makes, on whichever host thread.
  uint16_t SetOutput(int kind, uint16_t address, int32_t value);
  uint16_t Store(int kind, uint16_t address, int32_t value, bool contended = true);
  void RecordIfTaken(int kind, uint16_t address, uint16_t result, HostStore store, bool ran, uint32_t begin_ms);
  void RecordStore(int kind, uint16_t address, const HostStore& store);

  // The second host thread, while the first one's store is held back.
  static void PROFIBUSDRV_CALL TickMoved(void* self, uint32_t tick);
  void SecondStore(uint32_t tick);
  void SecondHostStep(ChaosRandom& random);  // real time
  void TakeSecondStores();

  // A station command: parameters on plate 0's ao0 and ao1, then the trigger
  // do0 from 0 to 1.
  void CommandStep(uint32_t t);
  // What a store that returned 0 may have done to the command interface of
  // the station whose StartPort the address names.
  void NoteCommandPointStore(int kind, uint16_t address, int32_t value, Interval call);

  // -------------------------------------------------------------------------
  // Invariants (chaos_invariants.h).

  void Observe(uint32_t t);

  uint32_t ExcusedSince(const std::vector<Interval>& own, uint32_t tail, uint32_t t) const;
  // Whether a station's outputs must be on their plates by now: no excuse
  // of its own or of the card and the host within its liveness bound, the
  // gate open for longer than a reply wait and a delivery.
  bool OutputsSteady(const StationState& s, uint32_t t) const;

  void Check(uint32_t t);

  void CheckStatusRecord(uint32_t t);
  // The fault flag a station's loss or refused input block sets: the host
  // sees it set at some look between the driver's decision, made after
  // after_ms, and its next request, heard at due_ms (chaos_safety.cpp).
  void ExpectFaultFlag(const StationState& s, uint32_t after_ms, uint32_t due_ms, const char* why);
  void CheckFaultFlagSet(uint32_t t);

  struct InputAddress {
    int station, plate, kind, point;
  };

  void BuildInputAddresses();

  void CheckInputs();

  // A value read with result 0 between `before` and `after`.
  void CheckInput(const InputAddress& a, int32_t value, uint32_t before, uint32_t after);

  // Point results (chaos_point_results.cpp): the code a call must return,
  // where it is sure, and the code a call returned held against it.
  struct PointResult {
    uint16_t code = 0;
    bool configured_station = false;  // a configured station decides it
    bool operator==(const PointResult&) const = default;
  };
  std::optional<PointResult> ExpectedResult(int kind, int number, int index, int point, uint32_t t) const;
  void CheckPointResult(int kind, uint16_t address, uint16_t result, uint32_t before, uint32_t switches);

  // Values a plate may hold for a host address: 0, or one the host stored.
  bool OutputAllowed(int kind, int station, int plate, int point, int32_t value) const;

  void CheckOutputs(uint32_t t);
  void CheckStationBlocks(uint32_t t);
  void CheckPlateSlaveOutputs(uint32_t t);

  // Store delivery: each store is looked at once its bound has passed.
  void CheckDeliveries(uint32_t t);
  // Whether the output's plate holds the value of a store not superseded by
  // one that had returned by `by_ms`; false with why. Outputs the run cannot
  // judge (no plate of the station takes them, a plate slave answers too,
  // the plate left meanwhile) hold.
  bool Delivered(uint32_t key, uint32_t by_ms, std::string& why);

  void CheckCommands(uint32_t t);

  void CheckFrames(uint32_t t);

  void CheckLiveness(uint32_t t);
  // Reply checks: whether an analog value read at the address is one that
  // only a spoiled reply of the station covering it carried; and the
  // identity the driver shows for a station, held against its layouts.
  bool OnlySpoiledReplyCarried(const InputAddress& a, int32_t value);
  void CheckIdentity(const StationState& s, int identity, uint32_t t);
  // The requests a station heard since the run last looked, through its failure count.
  void CheckFailureCounts(StationState& s);
  void CheckLostOffline(StationState& s, const std::string& state, uint32_t t);
  // Timing: a request without a reply ends at its wait, and the next one follows.
  void CheckReplyWaits(StationState& s);
  bool Excused(const std::vector<Interval>& intervals, uint32_t from, uint32_t to) const;
  uint32_t ClosedMs(uint32_t from, uint32_t to) const;
  // Timing: a reply that went out is taken at once, the next request follows.
  void CheckPromptReplies(StationState& s, const std::vector<pb::sim::ReplyOut>& replies);
  // The station's link as it hears it (chaos_link_watch.h): whether the
  // driver surely took a reply, surely refused it, or may have done either;
  // reads heard in their chunks (chaos_read_chunks.cpp); a station the
  // driver unconfigured read again from 3 registers and its outputs written
  // again three times (chaos_restart.cpp).
  ReplyFate FateOf(const StationState& s, const pb::sim::HeardRequest& h) const;
  void CheckReadChunks(StationState& s);
  void CheckRestart(StationState& s);

  // What the driver must do, and when (chaos_detection.h): the watchdog
  // (chaos_watchdog.cpp), the output gate (chaos_output_gate.cpp).
  void WatchHostRecord(uint32_t t);  // the host wrote its record for the cycle
  uint32_t PlatePassMs(uint32_t at) const;
  bool WatchdogWriteDue(uint32_t at) const;
  void CheckWatchdog(uint32_t t);
  // The host commands the board now and then (SwitchToXXXX, chaos_host.cpp).
  void RedundancyStep(uint32_t t);
  // The values the watchdog may write at `at`: the mode last stored with bit
  // 7, or the one before while a plate thread may still write what it read.
  bool WatchdogValueAllowed(uint32_t at, uint8_t value, uint8_t& expected) const;
  uint32_t CardPassMs() const;
  void WatchGate(uint32_t t);
  void CheckOutputGate(uint32_t t);
  // Mask truth (chaos_mask_truth.cpp): on, off, or not sure.
  enum class Truth { off, on, unknown };
  void WatchStationStates(uint32_t t);  // GetPlInfo was read
  void WatchPlant(uint32_t t);          // the host's cycle applied the faults
  Truth BusOfflineAt(uint32_t t) const;
  Truth StationPartAt(int number, uint32_t t, uint32_t bound) const;
  uint32_t MaskUpdateMs(uint32_t t) const;
  uint32_t PlateMaskPassMs(uint32_t t, uint32_t from) const;
  void CheckMaskTruth(uint32_t t);
  // The card thread's passes and handshakes as the card saw them
  // (chaos_card_passes.cpp, chaos_handshakes.cpp).
  void CheckCardSteps(uint32_t t);
  void NoteSupervisionRead(uint32_t tick, bool up, uint32_t t);
  void NoteHandshakeStep(const pb::sim::FlagEvent& e, uint32_t t);
  void NoteBusOffline(uint32_t tick, bool up, bool second);
  Truth ExactBusOfflineAt(uint32_t t) const;  // chaos_mask_truth.cpp
  uint32_t CardHeldMs(uint32_t from, uint32_t to) const {
    return preemptions_.On() ? preemptions_.HeldMs(card_thread_context, from, to) : 0;
  }
  // Queries (chaos_queries.cpp).
  // A fault of the station's own, of the card or the host, or the gate
  // closed, within tail before t.
  bool Excused(const StationState& s, uint32_t tail, uint32_t t) const {
    return Covers(global_excuses_, tail, t) || Covers(gate_excuses_, tail, t) || Covers(s.excuses, tail, t);
  }
  Truth StationSure(const StationState& s, uint32_t t) const;
  bool StatusSure(const StationState& s, const pb::sim::CcPlate& plate, uint32_t t) const;
  void CheckPlInfo(const uint8_t* info, uint16_t length, uint32_t t);
  void CheckQueries(uint32_t t);
  void CheckStationCheck(int number, uint32_t t);
  void CheckPlateRequest(int number, int index, uint32_t t);
  struct PointReads {
    std::vector<std::optional<int32_t>> ai, di;
  };
  PointReads ReadPlateInputs(int number, int index, int ai_count, int di_count);
  std::string RecordValuesDiffer(const uint8_t* record, int nai, int ndi, int nao, int ndo, const PointReads& before,
                                 const PointReads& after) const;

  const ChaosPlan& plan_;
  const ChaosOptions& options_;
  const Driver& d_;
  Hardware& hw_;
  ChaosOutcome& out_;
  ChaosRandom host_random_;
  ChaosRandom second_random_;
  ChaosRandom query_random_;  // which station numbers and plates the queries check asks for
  ChaosRandom redundancy_random_;  // when the host commands the board, and which mode
  PlatformPortDevice device_{};
  HostStatusBlock status_{};
  HostStatusBlock host_{};  // the record as the host left it
  IodbDescriptor descriptor_{};
  std::vector<StationState> stations_;
  std::vector<PlateSlaveState> plate_slaves_;
  std::map<std::tuple<int, int, int, int>, History> histories_;
  std::map<uint32_t, Stores> host_stores_;
  std::vector<uint32_t> refresh_keys_;  // outputs the host stored into, for its refreshes
  std::vector<InputAddress> input_addresses_, changing_addresses_;
  std::vector<Interval> global_excuses_;
  // The output gate closed: the fault flag set, outputs forbidden. No station
  // exchange goes out meanwhile; once it opens, a station's outputs follow
  // within a reply wait and their delivery bound.
  std::vector<Interval> gate_excuses_;
  size_t card_wait_ = 0;
  std::optional<size_t> fault_interval_;
  bool fault_seen_ = false;
  uint32_t fault_clear_look_ms_ = 0;  // the last look that found the fault flag clear
  bool card_running_ = false;  // and the driver exchanging
  bool card_ran_ = false;
  uint32_t card_running_ms_ = 0;
  uint32_t exchange_ms_ = 0, plate_fresh_ms_ = 0, plate_liveness_ms_ = 0, liveness_ms_ = 0;
  bool liveness_checked_ = false;
  uint32_t end_ms_ = 0;
  bool bus_down_ = false, hold_ = false, stalled_ = false, forbidden_ = false, blocked_ = false;
  int input_polls_ = 0, output_polls_ = 0;
  uint32_t next_flag_clear_ = 0;
  uint32_t input_credit_ = 0, set_credit_ = 0, command_credit_ = 0;
  int set_events_ = 0;
  uint64_t inputs_checked_ = 0, blocks_checked_ = 0, slave_cycles_checked_ = 0, deliveries_checked_ = 0;
  std::vector<std::pair<uint32_t, std::string>> timeline_;
  uint32_t settled_ms_ = 0, settled_switches_ = 0;  // of the last look at what the plant sent

  // Interleaving and the second host thread.
  Preemptions preemptions_;
  bool interleaving_ = false;  // on now
  size_t next_window_ = 0;
  ChaosHostFocus focus_ = ChaosHostFocus::both;  // the kind of calls the host keeps to now
  uint32_t interleaving_stopped_ms_ = 0;
  uint32_t last_layout_ms_ = 0;  // when the plant last changed a station's layout, as the host's cycle applied it
  std::string interleaving_note_;
  std::string preemptions_at_failure_;
  SecondHost* second_ = nullptr;
  std::atomic<uint64_t> calls_{0};  // begins and ends of the host's store calls, counted
  uint32_t start_tick_ = 0;
  bool real_time_ = false;
  // Real time: the second host thread stores on its own; its stores come to
  // the first thread through here, announced before their call.
  struct SecondRecord {
    uint32_t key = 0;
    HostStore store;
    uint16_t result = 0;
    bool done = false;
  };
  std::mutex second_mutex_;
  std::vector<SecondRecord> second_records_;  // guarded by second_mutex_
  std::vector<uint32_t> second_targets_;       // guarded by second_mutex_
  bool second_active_ = false;                 // guarded by second_mutex_
  std::map<uint32_t, std::vector<int32_t>> second_pending_;  // values of calls under way
  uint32_t masks_apart_since_ = UINT32_MAX;
  uint32_t cycle_started_ = 0;
  struct StoreUnderWay {
    bool active = false, second_done = false;
    int kind = ao;
    uint16_t address = 0;
    int32_t value = 0;
  } store_under_way_;
  uint64_t second_stores_ = 0;
  std::set<uint32_t> second_keys_;  // the outputs it stored into in this window
  // Preemptions and advances of time as the host last read the stations' states.
  uint32_t states_switches_ = 0;
  uint64_t advances_ = 0, states_advances_ = 0;
  // Stores to look at for delivery, by the time their bound has passed.
  using Due = std::pair<uint32_t, uint32_t>;  // due_ms, key
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> deliveries_;
  WatchdogWatch watchdog_;
  GateWatch gate_;
  MaskWatch mask_watch_;
  CardWatch card_watch_;
  bool queries_failed_ = false;
  struct FlagDue {
    uint32_t from = 0, due = 0;
    int slave = 0;
    const char* why = "";
  };
  std::vector<FlagDue> flag_dues_;
  std::vector<uint32_t> flag_seen_set_;  // the host's looks that found the fault flag set, in time order
};

}  // namespace pbsim::chaos_run
