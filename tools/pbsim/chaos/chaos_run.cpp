#include "tools/pbsim/chaos/chaos_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/driver/driver.h"
#include "tools/pbsim/hardware/hardware.h"
#include "tools/pbsim/plant/ini_layout.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

constexpr uint32_t host_cycle_ms = 10;
constexpr int inputs_read_per_cycle = 24;
constexpr size_t failures_kept = 20;
constexpr uint32_t card_start_limit_ms = 120'000;  // after the faults heal

// ---------------------------------------------------------------------------
// Bounds, from the driver's own constants.
//
// One exchange on a station link (a request and its reply) with nothing in
// the way: the station thread places the request between two passes of the
// card thread; the next pass hands it to the card, and the station gets it at
// that pass's first bus cycle; its reply is copied back by the pass after.
// Two card passes of card_pass_ms plus a bus cycle each, and one pass more for
// a request placed just after a pass began and for the phase of the bus cycle.
// A station that is gone for good keeps setting the fault flag, which closes
// the output gate until the host's next cycle: one host cycle more each.
uint32_t ExchangeMs(uint32_t bus_cycle_ms, bool gate_closes) {
  return 3 * (limits::card_pass_ms + bus_cycle_ms) + (gate_closes ? host_cycle_ms : 0);
}

int Chunks(int registers) { return (registers + limits::registers_per_request_max - 1) / limits::registers_per_request_max; }

struct StationBounds {
  uint32_t fresh_ms = 0;     // an input value the host reads is at most this old
  uint32_t liveness_ms = 0;  // cyclic again, outputs written, after the faults heal
};

// A cyclic pass: a station command, the input block in chunks of 43
// registers, the output block likewise. An input value the host reads was
// taken by the station at most one whole pass before it was unpacked, and is
// replaced at most one pass later: two passes, and the host's own cycle.
//
// After the last fault has healed a station may be:
//  - in a held pass (station_hold_pass_ms) or a card pass that found the bus
//    back (bus_settle_pause_ms);
//  - waiting out a request sent before the heal (reply_wait_ms);
//  - doing one more cyclic pass with the layout it knew (its markers then
//    fail and it is unconfigured);
//  - reading its configuration: the short read with the count it had, the
//    whole block, and once more if the count shrank (3 reads of at most
//    8 * 32 + 3 registers);
//  - then cyclic: three passes write the dirty outputs (writes_until_clean).
StationBounds BoundsOf(const ChaosStation& station, uint32_t exchange_ms) {
  int input_chunks = 1, output_chunks = 1;
  for (const ChaosLayout& layout : station.layouts) {
    int in = 3, out = 3;
    for (const auto& p : layout.plates) {
      in += p.ai_count + p.di_words;
      out += p.ao_count + p.do_words;
    }
    input_chunks = std::max(input_chunks, Chunks(in));
    output_chunks = std::max(output_chunks, Chunks(out));
  }
  const uint32_t pass_exchanges = static_cast<uint32_t>(1 + input_chunks + output_chunks);
  const uint32_t config_exchanges = 3 * static_cast<uint32_t>(Chunks(8 * limits::station_plates_max + 3));
  StationBounds b;
  b.fresh_ms = 2 * pass_exchanges * exchange_ms + host_cycle_ms;
  b.liveness_ms = limits::station_hold_pass_ms + limits::bus_settle_pause_ms + limits::reply_wait_ms +
                  exchange_ms * (config_exchanges + (1 + limits::writes_until_clean) * pass_exchanges) + host_cycle_ms;
  return b;
}

// Plate slaves: a value reaches the card's input area at the next bus cycle,
// the image at the next card pass, the plate's table at the next plate pass,
// the host at its next cycle; one card pass of slack for the phases.
uint32_t PlateSlaveFreshMs(uint32_t bus_cycle_ms) {
  return 2 * (limits::card_pass_ms + bus_cycle_ms) + limits::plate_pass_ms + host_cycle_ms;
}
// After the heal: a held plate pass, the settling pass of the card thread,
// then the fresh bound's passes.
uint32_t PlateSlaveLivenessMs(uint32_t bus_cycle_ms) {
  return limits::plate_hold_pass_ms + limits::bus_settle_pause_ms + PlateSlaveFreshMs(bus_cycle_ms) + host_cycle_ms;
}

// ---------------------------------------------------------------------------

enum Kind { ai = 0, di = 1, ao = 2, do_ = 3 };
const char* KindName(int kind) { return kind == ai ? "ai" : kind == di ? "di" : kind == ao ? "ao" : "do"; }

uint16_t Address(int station, int plate, int point) {
  return static_cast<uint16_t>((station & 0xF) << 12 | (plate & 0xF) << 8 | (point & 0xFF));
}
std::string AddressText(int station, int plate, int kind, int point) {
  return Format("%d.%d.%s%d", station, plate, KindName(kind), point);
}

// A value over time: (from_ms, value), in time order.
using History = std::vector<std::pair<uint32_t, int32_t>>;

// Whether the history holds value at some time in [lo, hi].
bool HeldDuring(const History& h, uint32_t lo, uint32_t hi, int32_t value) {
  for (size_t i = 0; i < h.size(); ++i) {
    const uint32_t from = h[i].first;
    const uint32_t to = i + 1 < h.size() ? h[i + 1].first : UINT32_MAX;
    if (to < lo || from > hi) continue;
    if (h[i].second == value) return true;
  }
  return false;
}

struct Interval {
  uint32_t from = 0, to = 0;  // to UINT32_MAX: still open
};

// The start of the run of (tail-extended) intervals that covers t; t itself
// when none does.
uint32_t ExcusedSince(std::vector<Interval> intervals, uint32_t tail, uint32_t t) {
  for (Interval& i : intervals) i.to = i.to == UINT32_MAX ? UINT32_MAX : i.to + tail;
  std::sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) { return a.from < b.from; });
  uint32_t start = 0, end = 0;
  bool open = false;
  for (const Interval& i : intervals) {
    if (i.from > t) break;
    if (!open || i.from > end) {
      start = i.from;
      end = i.to;
      open = true;
    } else {
      end = std::max(end, i.to);
    }
  }
  return open && end >= t ? start : t;
}

// One plate of a station as the plant has known it.
struct PlateLife {
  int uid = 0;
  pb::sim::CcPlate plate;
  uint32_t born_ms = 0, died_ms = UINT32_MAX;
  std::vector<uint16_t> ai;     // current input values
  std::vector<uint16_t> words;  // current digital-input words
};

struct StationState {
  int slave = 0;  // INI section index
  const ChaosStation* plan = nullptr;
  pb::sim::CcStationModel* model = nullptr;
  StationBounds bounds;
  size_t layout = 0;
  std::vector<int> current;  // uids in slot order
  std::vector<PlateLife> plates;  // every plate ever, by uid
  std::vector<Interval> excuses;
  bool dead = false;  // silent for good, or never on the bus
  uint32_t applied_blocks = 0;
  size_t commands_seen = 0;
  // Host side of the command interface.
  uint8_t trigger = 0;
  std::set<int> params_a{0}, params_b{0};
  int commands_requested = 0;
  // Applied fault knobs.
  bool silent = false;
  pb::sim::ReplyFault reply = pb::sim::ReplyFault::kNone;
  uint8_t reply_function = 0;
  uint32_t latency = 0;
  pb::sim::InputMarkerFault markers = pb::sim::InputMarkerFault::kNone;
  std::string seen = "offline";  // as GetPlInfo tells it
  int seen_identity = 0;
};

struct PlateSlaveState {
  int slave = 0;
  const ChaosPlateSlave* plan = nullptr;
  pb::sim::PlateSlaveModel* model = nullptr;
  std::vector<uint16_t> ai;
  std::vector<bool> di;
  uint32_t output_cycles = 0;
};

class ChaosRunner {
 public:
  ChaosRunner(const ChaosPlan& plan, const ChaosOptions& options, const Driver& driver, Hardware& hardware,
              ChaosOutcome& outcome)
      : plan_(plan), options_(options), d_(driver), hw_(hardware), out_(outcome), host_random_(plan.seed ^ 0x5eed) {}

  bool Start() {
    bool any_dead = false;
    for (const ChaosStation& s : plan_.stations) any_dead = any_dead || !s.present;
    for (const ChaosFaultWindow& f : plan_.faults) any_dead = any_dead || f.fault == ChaosFault::silent_for_good;
    exchange_ms_ = ExchangeMs(plan_.card.bus_cycle_ms, any_dead);
    plate_fresh_ms_ = PlateSlaveFreshMs(plan_.card.bus_cycle_ms);
    plate_liveness_ms_ = PlateSlaveLivenessMs(plan_.card.bus_cycle_ms);
    liveness_ms_ = plate_liveness_ms_;
    for (size_t n = 0; n < plan_.order.size(); ++n) {
      const ChaosSlave& slave = plan_.order[n];
      if (slave.station) {
        StationState s;
        s.slave = static_cast<int>(n);
        s.plan = &plan_.stations[static_cast<size_t>(slave.index)];
        s.model = hw_.Station(static_cast<int>(n));
        s.bounds = BoundsOf(*s.plan, exchange_ms_);
        s.dead = !s.plan->present;
        if (s.dead) s.excuses.push_back({0, UINT32_MAX});
        liveness_ms_ = std::max(liveness_ms_, s.bounds.liveness_ms);
        stations_.push_back(std::move(s));
      } else {
        PlateSlaveState p;
        p.slave = static_cast<int>(n);
        p.plan = &plan_.plate_slaves[static_cast<size_t>(slave.index)];
        p.model = hw_.PlateSlave(static_cast<int>(n));
        p.ai.assign(static_cast<size_t>(p.plan->ai), 0);
        p.di.assign(static_cast<size_t>(p.plan->di), false);
        for (int k = 0; k < p.plan->ai; ++k) HistoryOf(p.slave, -1, ai, k).push_back({0, 0});
        for (int k = 0; k < p.plan->di; ++k) HistoryOf(p.slave, -1, di, k).push_back({0, 0});
        plate_slaves_.push_back(std::move(p));
      }
    }
    for (StationState& s : stations_) {
      EnterLayout(s, 0, 0);
      if (s.model != nullptr) s.model->SetOutputsFromWholeBlocks(true);
    }
    for (const ChaosFaultWindow& f : plan_.faults) {
      const Interval window{f.from_ms, f.to_ms};
      if (f.station < 0) {
        if (f.fault != ChaosFault::heartbeat_stall) global_excuses_.push_back(window);
        continue;
      }
      StationState& s = StationOfPlan(f.station);
      s.excuses.push_back(window);
      if (f.fault == ChaosFault::silent_for_good) s.dead = true;
    }
    for (StationState& s : stations_)
      for (size_t l = 1; l < s.plan->layouts.size(); ++l)
        s.excuses.push_back({s.plan->layouts[l].at_ms, s.plan->layouts[l].at_ms});
    card_wait_ = global_excuses_.size();  // until the card is seen running
    global_excuses_.push_back({0, UINT32_MAX});
    if (plan_.card.busy_messages > 0) hw_.Card().SetBusyMessages(plan_.card.busy_messages, plan_.card.busy_ms);

    d_.PlatformUseVirtualTime(0);
    device_ = hw_.Device();
    d_.PlatformUsePortDevice(&device_);
    d_.PlatformSetConfigDirectory(options_.directory.c_str());
    status_.io_flags = outputs_allowed_bit;
    descriptor_.first_station = plan_.first_station;
    descriptor_.last_station = plan_.last_station;
    descriptor_.host_status = &status_;
    const int32_t init = d_.InitIODB(&descriptor_);
    if (init != 0) {
      out_.error = "InitIODB refused the chaos plant's ProfibusDrv.ini (result " + std::to_string(init) + ")";
      return false;
    }
    host_ = status_;
    Event(0, "InitIODB: " + std::to_string(plan_.order.size()) + " slaves");
    BuildInputAddresses();
    return true;
  }

  void Loop() {
    for (;;) {
      const uint32_t t = Now();
      ApplyFaults(t);
      ApplyLayouts(t);
      ChangeInputs(t);
      HostCycle(t);
      d_.PlatformAdvance(host_cycle_ms);
      const uint32_t now = Now();
      Observe(now);
      Check(now);
      if (!liveness_checked_ && now >= LivenessDue()) {
        CheckLiveness(now);
        liveness_checked_ = true;
        end_ms_ = now + 10 * host_cycle_ms;
      }
      if (liveness_checked_ && now >= end_ms_) break;
      if (!card_running_ && now > plan_.heal_ms + card_start_limit_ms) {
        Fail(now, "liveness", "the card never started");
        break;
      }
    }
    out_.end_ms = Now();
  }

  std::string Report() const {
    std::string text = plan_.Describe();
    text += Format("\nBounds: exchange %u ms, plate slaves fresh %u ms / liveness %u ms\n", exchange_ms_,
                   plate_fresh_ms_, plate_liveness_ms_);
    for (const StationState& s : stations_) {
      text += Format("  SLAVE%d station at StartPort %d: fresh %u ms, liveness %u ms, %s at the end", s.slave + 1,
                     s.plan->start_port, s.bounds.fresh_ms, s.bounds.liveness_ms, s.seen.c_str());
      if (s.model != nullptr)
        text += Format("; served %u reads, %u writes, %u commands; %u whole output blocks, %u with wrong markers, %u taken",
                       s.model->RequestCount(pb::sim::function_read_block), s.model->RequestCount(pb::sim::function_write_block),
                       s.model->RequestCount(pb::sim::function_station_command), s.model->OutputBlockWrites(),
                       s.model->OutputMarkerErrors(), s.model->OutputBlocksApplied());
      if (s.model != nullptr && s.model->LastRequestTick())
        text += Format("; last request at %s", FormatMs(*s.model->LastRequestTick()).c_str());
      text += "\n";
    }
    text += "\nTimeline\n";
    for (const auto& [t, what] : timeline_) text += Format("  %10s  %s\n", FormatMs(t).c_str(), what.c_str());
    text += Format("\nChecked %llu input reads (result 0), %llu output blocks, %llu plate-slave output cycles\n",
                   static_cast<unsigned long long>(inputs_checked_), static_cast<unsigned long long>(blocks_checked_),
                   static_cast<unsigned long long>(slave_cycles_checked_));
    if (out_.failures.empty()) {
      text += Format("passed: %s of virtual time\n", FormatMs(out_.end_ms).c_str());
    } else {
      text += "\nFailures\n";
      for (const ChaosFailure& f : out_.failures)
        text += Format("  %s: %s: %s\n", FormatMs(f.t_ms).c_str(), f.invariant.c_str(), f.detail.c_str());
    }
    return text;
  }

 private:
  uint32_t Now() const { return d_.PlatformTickCount(); }

  StationState& StationOfPlan(int index) {
    for (StationState& s : stations_)
      if (s.plan == &plan_.stations[static_cast<size_t>(index)]) return s;
    return stations_.front();
  }

  void Event(uint32_t t, std::string what) {
    if (options_.report) timeline_.emplace_back(t, std::move(what));
  }

  void Fail(uint32_t t, const std::string& invariant, const std::string& detail) {
    if (out_.failures.size() < failures_kept) out_.failures.push_back({t, invariant, detail});
    Event(t, "FAILED " + invariant + ": " + detail);
  }

  uint32_t LivenessDue() const {
    const uint32_t start = std::max(plan_.heal_ms, card_running_ ? card_running_ms_ : UINT32_MAX - liveness_ms_);
    return start + liveness_ms_;
  }
  bool Quiet(uint32_t t) const { return t >= plan_.heal_ms; }

  // -------------------------------------------------------------------------
  // The plant.

  void EnterLayout(StationState& s, size_t index, uint32_t t) {
    const ChaosLayout& layout = s.plan->layouts[index];
    std::vector<int> next;
    std::vector<bool> taken(s.current.size(), false);
    for (const pb::sim::CcPlate& plate : layout.plates) {
      int uid = -1;
      for (size_t j = 0; j < s.current.size(); ++j) {
        const PlateLife& old = s.plates[static_cast<size_t>(s.current[j])];
        if (taken[j] || old.plate.plate_no != plate.plate_no) continue;
        taken[j] = true;
        if (old.plate.ai_count == plate.ai_count && old.plate.di_words == plate.di_words) uid = old.uid;
        break;
      }
      if (uid < 0) {
        PlateLife life;
        life.uid = static_cast<int>(s.plates.size());
        life.plate = plate;
        life.born_ms = t;
        life.ai.assign(plate.ai_count, 0);
        life.words.assign(plate.di_words, 0);
        for (int k = 0; k < plate.ai_count; ++k) HistoryOf(s.slave, life.uid, ai, k).push_back({t, 0});
        for (int w = 0; w < plate.di_words; ++w) HistoryOf(s.slave, life.uid, di, w).push_back({t, 0});
        uid = life.uid;
        s.plates.push_back(std::move(life));
      }
      s.plates[static_cast<size_t>(uid)].plate = plate;
      next.push_back(uid);
    }
    for (int uid : s.current)
      if (std::find(next.begin(), next.end(), uid) == next.end()) s.plates[static_cast<size_t>(uid)].died_ms = t;
    s.current = std::move(next);
    s.layout = index;
    if (s.model == nullptr) return;
    if (index > 0) {
      s.model->SetIdentity(layout.identity);
      s.model->SetPlatesByNumber(layout.plates);
    }
    for (size_t j = 0; j < s.current.size(); ++j) {
      const PlateLife& life = s.plates[static_cast<size_t>(s.current[j])];
      for (size_t k = 0; k < life.ai.size(); ++k) s.model->SetAnalogInput(static_cast<int>(j), static_cast<int>(k), life.ai[k]);
      for (size_t w = 0; w < life.words.size(); ++w)
        for (int b = 0; b < 16; ++b)
          s.model->SetDigitalInput(static_cast<int>(j), static_cast<int>(16 * w) + b, (life.words[w] >> b & 1) != 0);
    }
    ApplyPlateStatus(s, t);
  }

  void ApplyLayouts(uint32_t t) {
    for (StationState& s : stations_) {
      if (s.layout + 1 >= s.plan->layouts.size() || s.plan->layouts[s.layout + 1].at_ms > t) continue;
      EnterLayout(s, s.layout + 1, t);
      Event(t, Format("plant: SLAVE%d layout: %s", s.slave + 1, s.plan->layouts[s.layout].why.c_str()));
    }
  }

  void ApplyPlateStatus(StationState& s, uint32_t t) {
    if (s.model == nullptr) return;
    for (size_t j = 0; j < s.current.size(); ++j) {
      const PlateLife& life = s.plates[static_cast<size_t>(s.current[j])];
      uint8_t status = life.plate.status;
      for (const ChaosFaultWindow& f : plan_.faults)
        if (f.fault == ChaosFault::plate_status && &StationOfPlan(f.station) == &s && f.plate_no == life.plate.plate_no &&
            t >= f.from_ms && t < f.to_ms)
          status = static_cast<uint8_t>(f.value);
      s.model->SetPlateStatus(static_cast<int>(j), status);
    }
  }

  static bool Active(const ChaosFaultWindow& f, uint32_t t) { return t >= f.from_ms && t < f.to_ms; }

  void ApplyFaults(uint32_t t) {
    bool bus_down = false, hold = false, stall = false, forbidden = false;
    int input_polls = 0, output_polls = 0;
    for (const ChaosFaultWindow& f : plan_.faults) {
      const bool active = Active(f, t);
      const bool was = t >= host_cycle_ms && Active(f, t - host_cycle_ms);
      if (active != was || (t == 0 && active))
        Event(t, Format("fault %s: %s", active ? "begins" : "ends", ChaosFaultName(f.fault)) +
                     (f.station >= 0 ? Format(" (SLAVE%d)", StationOfPlan(f.station).slave + 1) : ""));
      if (!active) continue;
      switch (f.fault) {
        case ChaosFault::bus_down: bus_down = true; break;
        case ChaosFault::hold: hold = true; break;
        case ChaosFault::heartbeat_stall: stall = true; break;
        case ChaosFault::outputs_forbidden: forbidden = true; break;
        case ChaosFault::grants: {
          const int polls = f.value < 0 ? pb::sim::card_always : f.value;
          if (f.area != 'o') input_polls = polls;
          if (f.area != 'i') output_polls = polls;
          break;
        }
        default: break;
      }
    }
    if (bus_down != bus_down_) hw_.Card().SetBusDown(bus_down_ = bus_down);
    if (input_polls != input_polls_) hw_.Card().SetInputGrantPolls(input_polls_ = input_polls);
    if (output_polls != output_polls_) hw_.Card().SetOutputGrantPolls(output_polls_ = output_polls);
    hold_ = hold;
    stalled_ = stall;
    forbidden_ = forbidden;

    for (StationState& s : stations_) {
      if (s.model == nullptr) continue;
      bool silent = false;
      pb::sim::ReplyFault reply = pb::sim::ReplyFault::kNone;
      uint8_t function = pb::sim::any_function;
      uint32_t latency = 0;
      pb::sim::InputMarkerFault markers = pb::sim::InputMarkerFault::kNone;
      bool status_edge = false;
      for (const ChaosFaultWindow& f : plan_.faults) {
        if (f.station < 0 || &StationOfPlan(f.station) != &s) continue;
        if (f.fault == ChaosFault::plate_status && (t == f.from_ms || t == f.to_ms || (t > f.from_ms && t - f.from_ms < host_cycle_ms) ||
                                                     (t > f.to_ms && t - f.to_ms < host_cycle_ms)))
          status_edge = true;
        if (!Active(f, t)) continue;
        switch (f.fault) {
          case ChaosFault::silent:
          case ChaosFault::silent_for_good: silent = true; break;
          case ChaosFault::reply:
            reply = f.reply_fault;
            function = f.function;
            break;
          case ChaosFault::latency: latency = std::max<uint32_t>(latency, static_cast<uint32_t>(f.value)); break;
          case ChaosFault::markers: markers = f.marker_fault; break;
          default: break;
        }
      }
      if (silent != s.silent) {
        s.silent = silent;
        if (silent)
          s.model->SetSilentUntilCleared();
        else
          s.model->ClearSilent();
      }
      if (reply != s.reply || function != s.reply_function) {
        s.reply = reply;
        s.reply_function = function;
        s.model->SetReplyFault(reply, function);
      }
      if (latency != s.latency) s.model->SetReplyLatency(s.latency = latency);
      if (markers != s.markers) s.model->SetInputMarkerFault(s.markers = markers);
      if (status_edge) ApplyPlateStatus(s, t);
    }
  }

  pbsim::History& HistoryOf(int slave, int uid, int kind, int k) { return histories_[{slave, uid, kind, k}]; }

  // Plant inputs change at the plan's rate, one point (or word) at a time.
  void ChangeInputs(uint32_t t) {
    input_credit_ += plan_.input_changes_per_s * host_cycle_ms;
    while (input_credit_ >= 1000) {
      input_credit_ -= 1000;
      ChangeOneInput(t);
    }
  }

  void ChangeOneInput(uint32_t t) {
    const size_t sources = stations_.size() + plate_slaves_.size();
    const size_t pick = host_random_.Below(static_cast<uint32_t>(sources));
    if (pick < stations_.size()) {
      StationState& s = stations_[pick];
      if (s.current.empty()) return;
      const size_t j = host_random_.Below(static_cast<uint32_t>(s.current.size()));
      PlateLife& life = s.plates[static_cast<size_t>(s.current[j])];
      const uint32_t points = static_cast<uint32_t>(life.ai.size() + life.words.size());
      if (points == 0) return;
      const uint32_t k = host_random_.Below(points);
      const uint16_t value = ChaosDataWord(host_random_);
      if (k < life.ai.size()) {
        life.ai[k] = value;
        HistoryOf(s.slave, life.uid, ai, static_cast<int>(k)).push_back({t, value});
        if (s.model) s.model->SetAnalogInput(static_cast<int>(j), static_cast<int>(k), value);
      } else {
        const size_t w = k - life.ai.size();
        life.words[w] = value;
        HistoryOf(s.slave, life.uid, di, static_cast<int>(w)).push_back({t, value});
        if (s.model)
          for (int b = 0; b < 16; ++b)
            s.model->SetDigitalInput(static_cast<int>(j), static_cast<int>(16 * w) + b, (value >> b & 1) != 0);
      }
      return;
    }
    PlateSlaveState& p = plate_slaves_[pick - stations_.size()];
    // A plate slave that is not on the bus has no inputs: its bytes stay 0.
    if (p.model == nullptr) return;
    const uint32_t points = static_cast<uint32_t>(p.ai.size() + p.di.size());
    if (points == 0) return;
    const uint32_t k = host_random_.Below(points);
    if (k < p.ai.size()) {
      const uint16_t value = ChaosDataWord(host_random_);
      p.ai[k] = value;
      HistoryOf(p.slave, -1, ai, static_cast<int>(k)).push_back({t, value});
      if (p.model) p.model->SetAnalogInput(static_cast<int>(k), value);
    } else {
      const size_t j = k - p.ai.size();
      p.di[j] = !p.di[j];
      HistoryOf(p.slave, -1, di, static_cast<int>(j)).push_back({t, p.di[j] ? 1 : 0});
      if (p.model) p.model->SetDigitalInput(static_cast<int>(j), p.di[j]);
    }
  }

  // -------------------------------------------------------------------------
  // The host.

  // The first station of the table that covers a station number; nullptr for none.
  StationState* Covering(int station_number) {
    for (StationState& s : stations_)
      if (s.plan->start_port <= station_number && station_number < s.plan->start_port + 2) return &s;
    return nullptr;
  }

  void HostCycle(uint32_t t) {
    if (!stalled_) StoreRelaxed(status_.heartbeat, static_cast<uint16_t>(LoadRelaxed(status_.heartbeat) + 1));
    StoreRelaxed(status_.hold, static_cast<uint8_t>(hold_ ? 1 : 0));
    uint8_t flags = LoadRelaxed(status_.io_flags);
    flags = forbidden_ ? static_cast<uint8_t>(flags & ~outputs_allowed_bit) : static_cast<uint8_t>(flags | outputs_allowed_bit);
    StoreRelaxed(status_.io_flags, flags);
    // The host clears the fault flag now and then while faults come, and on
    // every cycle once they have healed, so that the output gate opens again.
    if (Quiet(t) || t >= next_flag_clear_) {
      if (LoadRelaxed(status_.fault_flags) & station_fault_bit) {
        AndRelaxed(status_.fault_flags, static_cast<uint8_t>(~station_fault_bit));
        Event(t, "host: clears the fault flag");
      }
      next_flag_clear_ = t + plan_.fault_flag_clear_every_ms;
    }
    host_ = status_;
    ReadStationStates();
    if (Quiet(t)) return;
    for (const ChaosHostBurst& b : plan_.bursts) {
      if (t < b.from_ms || t >= b.to_ms) continue;
      set_credit_ += static_cast<uint32_t>(b.sets_per_s) * host_cycle_ms;
      command_credit_ += static_cast<uint32_t>(b.commands_per_s) * host_cycle_ms;
    }
    for (; set_credit_ >= 1000; set_credit_ -= 1000) SetOneOutput(t);
    for (; command_credit_ >= 1000; command_credit_ -= 1000) CommandStep(t);
  }

  // Offline / unconfigured / identity of every station as the driver tells it.
  void ReadStationStates() {
    uint8_t info[1105] = {};
    const uint16_t length = d_.GetPlInfo(info);
    size_t at = 1;
    for (StationState& s : stations_) {
      std::string state = "offline";
      int identity = 0;
      if (at + 2 <= length) {
        if (info[at] == 0xFF) {
          at += 2;
        } else if (at + 5 <= length) {
          identity = info[at + 2] | info[at + 3] << 8;
          state = identity == 0 ? "unconfigured" : "online";
          at += 5 + 2 * static_cast<size_t>(info[at + 4]);
        }
      }
      s.seen_identity = identity;
      if (state != s.seen) {
        Event(Now(), Format("driver: SLAVE%d %s -> %s", s.slave + 1, s.seen.c_str(), state.c_str()) +
                         (identity ? Format(" (identity 0x%04X)", identity) : ""));
        s.seen = state;
      }
    }
  }

  struct OutputTarget {
    int station = 0, plate = 0, kind = ao, point = 0;
  };

  // An output the plant has somewhere, or now and then one it has not.
  std::optional<OutputTarget> PickOutput() {
    std::vector<OutputTarget> choices;
    if (!plate_slaves_.empty() && host_random_.Chance(25)) {
      const PlateSlaveState& p = plate_slaves_[host_random_.Below(static_cast<uint32_t>(plate_slaves_.size()))];
      const int kind = host_random_.Chance(50) ? ao : do_;
      const int count = kind == ao ? p.plan->ao : p.plan->do_;
      if (count == 0 || p.plan->station_no > 15 || p.plan->plate_no > 15) return std::nullopt;
      return OutputTarget{p.plan->station_no, p.plan->plate_no, kind, static_cast<int>(host_random_.Below(static_cast<uint32_t>(count)))};
    }
    StationState& s = stations_[host_random_.Below(static_cast<uint32_t>(stations_.size()))];
    // Any layout the station has had or will have: the host does not know which is current.
    const ChaosLayout& layout = s.plan->layouts[host_random_.Below(static_cast<uint32_t>(s.plan->layouts.size()))];
    if (layout.plates.empty()) return std::nullopt;
    const pb::sim::CcPlate& plate = layout.plates[host_random_.Below(static_cast<uint32_t>(layout.plates.size()))];
    if (plate.plate_no >= 32) return std::nullopt;
    const int station = s.plan->start_port + plate.plate_no / 16;
    if (station > 15) return std::nullopt;
    const int kind = host_random_.Chance(50) ? ao : do_;
    const int count = kind == ao ? plate.ao_count : 16 * plate.do_words;
    const int point = host_random_.Chance(3) ? count + static_cast<int>(host_random_.Below(4))
                                             : count == 0 ? 0 : static_cast<int>(host_random_.Below(static_cast<uint32_t>(count)));
    if (IsCommandPoint(station, plate.plate_no % 16, kind, point)) return std::nullopt;
    return OutputTarget{station, plate.plate_no % 16, kind, point};
  }

  bool IsCommandPoint(int station, int plate, int kind, int point) {
    if (plate != 0) return false;
    if (!((kind == ao && point <= 1) || (kind == do_ && point == 0))) return false;
    const StationState* c = Covering(station);
    if (c == nullptr || c->plan->start_port != station) return false;
    // A plate slave at the address answers first while the bus is up.
    return true;
  }

  static uint32_t OutputKey(int kind, uint16_t address) { return static_cast<uint32_t>(kind) << 16 | address; }

  void SetOneOutput(uint32_t t) {
    const std::optional<OutputTarget> target = PickOutput();
    if (!target) return;
    const uint16_t address = Address(target->station, target->plate, target->point);
    int32_t value = 0;
    uint16_t result = 0;
    if (target->kind == ao) {
      const uint16_t v = ChaosDataWord(host_random_);
      result = d_.SetAoAD(address, &v);
      value = v;
    } else {
      const uint32_t pick = host_random_.Below(20);
      value = pick < 9 ? 0 : pick < 18 ? 1 : pick == 18 ? 2 : -1;
      result = d_.SetDoAD(address, &value);
    }
    // Stored on 0, and on 0xFF for a faulted plate of a configured station.
    bool stored = result == 0;
    if (result == 0xFF) {
      const StationState* c = Covering(target->station);
      stored = c != nullptr && c->seen_identity != 0;
    }
    // A plate slave at the address may have taken it while no station covers it.
    if (stored) RecordSet(target->kind, address, t, value);
    if (options_.report && set_events_ < 100000) {
      ++set_events_;
      Event(t, Format("host: Set%sAD(%s = %d) -> %u", target->kind == ao ? "Ao" : "Do",
                      AddressText(target->station, target->plate, target->kind, target->point).c_str(), value, result));
    }
  }

  // A station command: parameters on plate 0's ao0 and ao1, then the trigger
  // do0 from 0 to 1.
  void RecordSet(int kind, uint16_t address, uint32_t t, int32_t value) {
    host_sets_[OutputKey(kind, address)].push_back({t, value});
  }

  void CommandStep(uint32_t t) {
    StationState& s = stations_[host_random_.Below(static_cast<uint32_t>(stations_.size()))];
    const int sp = s.plan->start_port;
    if (Covering(sp) != &s) return;
    const uint32_t step = host_random_.Below(4);
    if (step == 0) {
      const uint16_t a = static_cast<uint16_t>(host_random_.Chance(10) ? host_random_.Between(33, 300) : host_random_.Between(0, 32));
      if (d_.SetAoAD(Address(sp, 0, 0), &a) == 0) {
        s.params_a.insert(a & 0xFF);
        RecordSet(ao, Address(sp, 0, 0), t, a);  // a plate slave at the address takes it instead
      }
    } else if (step == 1) {
      const uint16_t b = static_cast<uint16_t>(host_random_.Chance(10) ? host_random_.Between(33, 300) : host_random_.Between(0, 32));
      if (d_.SetAoAD(Address(sp, 0, 1), &b) == 0) {
        s.params_b.insert(b & 0xFF);
        RecordSet(ao, Address(sp, 0, 1), t, b);
      }
    } else {
      const int32_t v = s.trigger == 0 ? 1 : 0;
      if (d_.SetDoAD(Address(sp, 0, 0), &v) == 0) {
        RecordSet(do_, Address(sp, 0, 0), t, v);
        if (s.trigger == 0 && v == 1) ++s.commands_requested;
        s.trigger = static_cast<uint8_t>(v);
        Event(t, Format("host: SLAVE%d command trigger %d", s.slave + 1, v));
      }
    }
  }

  // -------------------------------------------------------------------------
  // Invariants.

  void Observe(uint32_t t) {
    // The driver's exchange begins with its first area request once its
    // start-up is done, which may be well after the card itself runs.
    card_ran_ = card_ran_ || hw_.Card().Running();
    if (!card_running_ && card_ran_ && hw_.Card().AreaGrants() > 0) {
      card_running_ = true;
      card_running_ms_ = t;
      global_excuses_[card_wait_].to = t;  // the wait for the card, now over
      Event(t, "card running, the driver exchanging");
    }
    const bool fault = (LoadRelaxed(status_.fault_flags) & station_fault_bit) != 0;
    if (fault && !fault_seen_) {
      global_excuses_.push_back({t, UINT32_MAX});
      fault_interval_ = global_excuses_.size() - 1;
      Event(t, "driver: fault flag set");
    } else if (!fault && fault_seen_ && fault_interval_) {
      global_excuses_[*fault_interval_].to = t;
      fault_interval_.reset();
    }
    fault_seen_ = fault;
  }

  uint32_t ExcusedSince(const std::vector<Interval>& own, uint32_t tail, uint32_t t) const {
    std::vector<Interval> all = global_excuses_;
    all.insert(all.end(), own.begin(), own.end());
    return pbsim::ExcusedSince(std::move(all), tail, t);
  }

  void Check(uint32_t t) {
    CheckStatusRecord(t);
    CheckInputs(t);
    CheckOutputs(t);
    CheckCommands(t);
    CheckFrames(t);
  }

  void CheckStatusRecord(uint32_t t) {
    const HostStatusBlock now = status_;
    if (LoadRelaxed(now.hold) != host_.hold) Fail(t, "status record", "the hold byte changed under the host");
    if (LoadRelaxed(now.heartbeat) != host_.heartbeat) Fail(t, "status record", "the heartbeat changed under the host");
    if (LoadRelaxed(now.redundancy_mode) != 0) Fail(t, "status record", "the redundancy mode was written");
    const uint8_t io = LoadRelaxed(now.io_flags), fault = LoadRelaxed(now.fault_flags);
    if ((io & outputs_allowed_bit) != (host_.io_flags & outputs_allowed_bit))
      Fail(t, "status record", "offset 19 bit 4 (the host's) changed");
    if ((io & ~(io_alive_bit | outputs_allowed_bit)) != 0 || (fault & ~station_fault_bit) != 0)
      Fail(t, "status record", Format("bits nobody sets: offset 19 = 0x%02X, offset 33 = 0x%02X", io, fault));
    if ((host_.io_flags & io_alive_bit) && !(io & io_alive_bit)) Fail(t, "status record", "the driver cleared the alive bit");
    if ((host_.fault_flags & station_fault_bit) && !(fault & station_fault_bit))
      Fail(t, "status record", "the driver cleared the fault flag");
    if ((io & io_alive_bit) && !card_ran_) Fail(t, "status record", "I/O alive before the card ran");
    if ((fault & station_fault_bit) && !(host_.fault_flags & station_fault_bit)) {
      // Set afresh: some station must have a reason to be lost or invalid.
      bool reason = false;
      for (const StationState& s : stations_)
        reason = reason || s.dead || ExcusedSince(s.excuses, s.bounds.liveness_ms, t) != t;
      if (!reason) Fail(t, "status record", "fault flag set while every station was healthy");
    }
    const uint16_t a = LoadRelaxed(now.online_mask_a), b = LoadRelaxed(now.online_mask_b);
    if (a != b) Fail(t, "masks", Format("mask A 0x%04X differs from mask B 0x%04X", a, b));
    for (int s = 1; s <= 16; ++s) {
      if (!(a >> (s - 1) & 1)) continue;
      bool known = s >= plan_.first_station && s <= plan_.last_station &&
                   (Covering(s) != nullptr || std::any_of(plate_slaves_.begin(), plate_slaves_.end(),
                                                           [&](const PlateSlaveState& p) { return p.plan->station_no == s; }));
      if (!known) Fail(t, "masks", Format("station %d online in the masks, but nothing serves it", s));
    }
    host_ = now;
  }

  struct InputAddress {
    int station, plate, kind, point;
  };

  void BuildInputAddresses() {
    std::set<std::tuple<int, int, int, int>> seen;
    auto add = [&](int station, int plate, int kind, int count) {
      if (station > 15 || plate > 15) return;
      for (int k = 0; k < count + 1 && k < 256; ++k)
        if (seen.insert({station, plate, kind, k}).second) input_addresses_.push_back({station, plate, kind, k});
    };
    for (const PlateSlaveState& p : plate_slaves_) {
      add(p.plan->station_no, p.plan->plate_no, ai, p.plan->ai);
      add(p.plan->station_no, p.plan->plate_no, di, p.plan->di);
    }
    for (const StationState& s : stations_)
      for (const ChaosLayout& layout : s.plan->layouts)
        for (const auto& plate : layout.plates) {
          if (plate.plate_no >= 32) continue;
          add(s.plan->start_port + plate.plate_no / 16, plate.plate_no % 16, ai, plate.ai_count);
          add(s.plan->start_port + plate.plate_no / 16, plate.plate_no % 16, di, 16 * plate.di_words);
        }
  }

  void CheckInputs(uint32_t t) {
    if (input_addresses_.empty()) return;
    for (int i = 0; i < inputs_read_per_cycle; ++i) {
      const InputAddress& a = input_addresses_[host_random_.Below(static_cast<uint32_t>(input_addresses_.size()))];
      const uint16_t address = Address(a.station, a.plate, a.point);
      int32_t value = 0;
      uint16_t result = 0;
      if (a.kind == ai) {
        uint16_t v = 0;
        result = d_.GetAiAD(address, &v);
        value = v;
      } else {
        result = d_.GetDiAD(address, &value);
      }
      if (result != 0) continue;
      // Plate 0, points 0 to 2 under a station's own number are its diagnostics.
      if (a.kind == ai && a.plate == 0 && a.point < 3 &&
          std::any_of(stations_.begin(), stations_.end(), [&](const StationState& s) { return s.plan->start_port == a.station; }))
        continue;
      ++inputs_checked_;
      std::string why;
      if (!InputPlausible(a, value, t, why))
        Fail(t, "input safety",
             Format("%s read %d (result 0): ", AddressText(a.station, a.plate, a.kind, a.point).c_str(), value) + why);
    }
  }

  // The value is one a plate answering to the address had within the bound.
  bool InputPlausible(const InputAddress& a, int32_t value, uint32_t t, std::string& why) {
    std::string sources;
    for (const PlateSlaveState& p : plate_slaves_) {
      if (p.plan->station_no != a.station || p.plan->plate_no != a.plate) continue;
      if (a.point >= (a.kind == ai ? p.plan->ai : p.plan->di)) continue;
      const uint32_t since = ExcusedSince({}, plate_liveness_ms_, t);
      const uint32_t lo = since > plate_fresh_ms_ ? since - plate_fresh_ms_ : 0;
      if (HeldDuring(HistoryOf(p.slave, -1, a.kind, a.point), lo, t, value)) return true;
      sources += Format(" SLAVE%d since %s;", p.slave + 1, FormatMs(lo).c_str());
    }
    if (StationState* s = Covering(a.station)) {
      const uint32_t since = ExcusedSince(s->excuses, s->bounds.liveness_ms, t);
      const uint32_t lo = since > s->bounds.fresh_ms ? since - s->bounds.fresh_ms : 0;
      for (const PlateLife& life : s->plates) {
        const int index = life.plate.plate_no - 16 * (a.station - s->plan->start_port);
        if (index != a.plate || life.died_ms < lo || life.born_ms > t) continue;
        if (a.kind == ai) {
          if (a.point >= life.plate.ai_count) continue;
          if (HeldDuring(HistoryOf(s->slave, life.uid, ai, a.point), lo, t, value)) return true;
        } else {
          if (a.point >= 16 * life.plate.di_words) continue;
          const auto& words = HistoryOf(s->slave, life.uid, di, a.point / 16);
          for (size_t i = 0; i < words.size(); ++i) {
            const uint32_t to = i + 1 < words.size() ? words[i + 1].first : UINT32_MAX;
            if (to < lo || words[i].first > t) continue;
            if ((words[i].second >> (a.point % 16) & 1) == value) return true;
          }
        }
        sources += Format(" SLAVE%d plate_no %d (uid %d) since %s;", s->slave + 1, life.plate.plate_no, life.uid,
                          FormatMs(lo).c_str());
      }
    }
    why = sources.empty() ? "no plate answering to the address has that point"
                          : "no plate answering to it had that value:" + sources;
    return false;
  }

  // Values a plate may hold for a host address: 0, or one the host stored.
  bool OutputAllowed(int kind, int station, int plate, int point, int32_t value) const {
    if (value == 0) return true;
    if (station > 15 || plate > 15) return false;
    const auto found = host_sets_.find(OutputKey(kind, Address(station, plate, point)));
    if (found == host_sets_.end()) return false;
    for (const auto& [t, v] : found->second)
      if (kind == ao ? static_cast<uint16_t>(v) == value : v != 0) return true;
    return false;
  }

  void CheckOutputs(uint32_t t) {
    for (StationState& s : stations_) {
      if (s.model == nullptr) continue;
      const uint32_t applied = s.model->OutputBlocksApplied();
      if (applied == s.applied_blocks) continue;
      s.applied_blocks = applied;
      ++blocks_checked_;
      for (size_t j = 0; j < s.current.size(); ++j) {
        const pb::sim::CcPlate& plate = s.plates[static_cast<size_t>(s.current[j])].plate;
        // The host reaches the plate only through the first station that covers its number.
        const int station = s.plan->start_port + plate.plate_no / 16;
        const bool reachable = plate.plate_no < 32 && station <= 15 && Covering(station) == &s;
        const int index = plate.plate_no % 16;
        for (int k = 0; k < plate.ao_count; ++k) {
          const int32_t v = s.model->AnalogOutput(static_cast<int>(j), k);
          const bool command = reachable && IsCommandPoint(station, index, ao, k);
          if (v != 0 && (!reachable || command || !OutputAllowed(ao, station, index, k, v)))
            Fail(t, "output safety",
                 Format("SLAVE%d plate_no %d ao%d received %d, which the host never set for %s", s.slave + 1,
                        plate.plate_no, k, v, reachable ? AddressText(station, index, ao, k).c_str() : "any address"));
        }
        for (int k = 0; k < 16 * plate.do_words; ++k) {
          const bool on = s.model->DigitalOutput(static_cast<int>(j), k);
          const bool command = reachable && IsCommandPoint(station, index, do_, k);
          if (on && (!reachable || command || !OutputAllowed(do_, station, index, k, 1)))
            Fail(t, "output safety",
                 Format("SLAVE%d plate_no %d do%d is on, which the host never set for %s", s.slave + 1, plate.plate_no,
                        k, reachable ? AddressText(station, index, do_, k).c_str() : "any address"));
        }
      }
    }
    for (PlateSlaveState& p : plate_slaves_) {
      if (p.model == nullptr) continue;
      const uint32_t cycles = p.model->OutputCycles();
      if (cycles == p.output_cycles) continue;
      p.output_cycles = cycles;
      ++slave_cycles_checked_;
      for (int k = 0; k < p.plan->ao; ++k) {
        const int32_t v = p.model->AnalogOutput(k);
        if (!OutputAllowed(ao, p.plan->station_no, p.plan->plate_no, k, v))
          Fail(t, "output safety", Format("SLAVE%d (plate slave) ao%d received %d, which the host never set for it",
                                          p.slave + 1, k, v));
      }
      for (int k = 0; k < p.plan->do_; ++k)
        if (p.model->DigitalOutput(k) && !OutputAllowed(do_, p.plan->station_no, p.plan->plate_no, k, 1))
          Fail(t, "output safety", Format("SLAVE%d (plate slave) do%d is on, which the host never set", p.slave + 1, k));
    }
  }

  void CheckCommands(uint32_t t) {
    for (StationState& s : stations_) {
      if (s.model == nullptr) continue;
      const auto commands = s.model->Commands();
      for (; s.commands_seen < commands.size(); ++s.commands_seen) {
        const pb::sim::StationCommandRecord& c = commands[s.commands_seen];
        Event(t, Format("plant: SLAVE%d received command a=%d b=%d", s.slave + 1, c.param_a, c.param_b));
        if (c.param_a == 0 || c.param_a > 32 || c.param_b > 32 || !s.params_a.count(c.param_a) ||
            !s.params_b.count(c.param_b))
          Fail(t, "commands", Format("SLAVE%d received a=%d b=%d, not what the host set", s.slave + 1, c.param_a, c.param_b));
      }
      if (static_cast<int>(commands.size()) > s.commands_requested)
        Fail(t, "commands", Format("SLAVE%d received %zu commands, the host asked for %d", s.slave + 1, commands.size(),
                                   s.commands_requested));
    }
  }

  void CheckFrames(uint32_t t) {
    for (const StationState& s : stations_) {
      if (s.model == nullptr) continue;
      if (s.model->MalformedFrames() != 0)
        Fail(t, "frames", Format("SLAVE%d saw %u malformed frames", s.slave + 1, s.model->MalformedFrames()));
      if (s.model->StrayAccesses() != 0)
        Fail(t, "frames", Format("SLAVE%d saw %u accesses outside its register blocks", s.slave + 1, s.model->StrayAccesses()));
    }
    if (hw_.Card().StrayWrites() != 0)
      Fail(t, "card areas", Format("%llu DPM writes outside the areas the protocol grants",
                                   static_cast<unsigned long long>(hw_.Card().StrayWrites())));
  }

  void CheckLiveness(uint32_t t) {
    ReadStationStates();
    Event(t, "liveness check");
    for (const StationState& s : stations_) {
      if (s.dead) continue;
      const uint16_t identity = s.plan->layouts[s.layout].identity;
      if (s.seen != "online" || s.seen_identity != identity)
        Fail(t, "liveness", Format("SLAVE%d (StartPort %d) is %s (identity 0x%04X), not cyclic with identity 0x%04X",
                                   s.slave + 1, s.plan->start_port, s.seen.c_str(), s.seen_identity, identity));
    }
    for (const auto& [key, sets] : host_sets_) {
      const int kind = static_cast<int>(key >> 16);
      const uint16_t address = static_cast<uint16_t>(key & 0xFFFF);
      const int station = address >> 12, index = address >> 8 & 0xF, point = address & 0xFF;
      const auto& [set_ms, value] = sets.back();
      const std::string name = AddressText(station, index, kind, point);
      // A plate slave at the address answers before any station while the bus
      // is up; where both serve it, the host cannot tell which one took a value.
      const PlateSlaveState* slave = nullptr;
      for (const PlateSlaveState& p : plate_slaves_)
        if (slave == nullptr && p.plan->station_no == station && p.plan->plate_no == index) slave = &p;
      StationState* s = Covering(station);
      if (slave != nullptr && s != nullptr) continue;
      if (slave != nullptr) {
        const PlateSlaveState& p = *slave;
        if (p.model == nullptr || point >= (kind == ao ? p.plan->ao : p.plan->do_)) continue;
        const int32_t has = kind == ao ? p.model->AnalogOutput(point) : p.model->DigitalOutput(point) ? 1 : 0;
        if (kind == ao ? has != static_cast<uint16_t>(value) : (has != 0) != (value != 0))
          Fail(t, "liveness", Format("%s: the host set %d at %s, SLAVE%d has %d", name.c_str(), value,
                                     FormatMs(set_ms).c_str(), p.slave + 1, has));
        continue;
      }
      if (s == nullptr || IsCommandPoint(station, index, kind, point)) continue;
      if (s->dead || s->model == nullptr) continue;
      const int plate_no = index + 16 * (station - s->plan->start_port);
      for (size_t j = 0; j < s->current.size(); ++j) {
        const PlateLife& life = s->plates[static_cast<size_t>(s->current[j])];
        if (life.plate.plate_no != plate_no) continue;
        if (point >= (kind == ao ? life.plate.ao_count : 16 * life.plate.do_words)) break;
        // A plate gone from the station after the set comes back with its outputs at 0.
        bool left = false;
        for (const PlateLife& other : s->plates)
          if (other.plate.plate_no == plate_no && (other.died_ms != UINT32_MAX || other.born_ms > set_ms) &&
              other.died_ms >= set_ms)
            left = true;
        const int32_t has = kind == ao ? s->model->AnalogOutput(static_cast<int>(j), point)
                                       : s->model->DigitalOutput(static_cast<int>(j), point) ? 1 : 0;
        const bool same = kind == ao ? has == static_cast<uint16_t>(value) : (has != 0) == (value != 0);
        if (!same && !(left && has == 0))
          Fail(t, "liveness", Format("%s: the host set %d at %s, SLAVE%d plate_no %d has %d", name.c_str(), value,
                                     FormatMs(set_ms).c_str(), s->slave + 1, plate_no, has));
        break;  // the first plate with the number takes the values
      }
    }
  }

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
  std::map<std::tuple<int, int, int, int>, pbsim::History> histories_;
  std::map<uint32_t, pbsim::History> host_sets_;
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

}  // namespace

ChaosOutcome RunChaosSeed(const ChaosPlan& plan, const ChaosOptions& options) {
  ChaosOutcome outcome;
  const std::filesystem::path ini_path = std::filesystem::path(options.directory) / "ProfibusDrv.ini";
  {
    std::ofstream ini(ini_path);
    ini << plan.Ini();
    if (!ini) {
      outcome.error = "cannot write " + ini_path.string();
      return outcome;
    }
  }
  // The plant in the form the simulated hardware is built from.
  auto* checked = new CheckedPlant;
  checked->plant.first_station = plan.first_station;
  checked->plant.last_station = plan.last_station;
  checked->plant.card.flags_dirty_at_power_on = plan.card.flags_dirty;
  checked->plant.card.resets_ignored = plan.card.resets_ignored;
  checked->plant.card.startups_ignored = plan.card.startups_ignored;
  checked->plant.card.bus_cycle_ms = plan.card.bus_cycle_ms;
  checked->ini = ReadIniLayout(ini_path, plan.first_station, plan.last_station);
  if (checked->ini.refusal || checked->ini.slaves.size() != plan.order.size()) {
    outcome.error = "the chaos plant's INI does not load: " + checked->ini.refusal.value_or("slaves missing");
    return outcome;
  }
  for (size_t n = 0; n < plan.order.size(); ++n) {
    SlaveMatch match;
    match.ini = checked->ini.slaves[n];
    if (plan.order[n].station) {
      const ChaosStation& s = plan.stations[static_cast<size_t>(plan.order[n].index)];
      PlantStation station;
      station.start_port = s.start_port;
      station.cc_no = s.cc_no;
      station.identity = s.layouts.front().identity;
      station.present = s.present;
      for (const auto& p : s.layouts.front().plates) {
        PlantStationPlate plate;
        plate.plate_no = p.plate_no;
        plate.type = p.type;
        plate.status = p.status;
        plate.ai = p.ai_count;
        plate.di = 16 * p.di_words;
        plate.ao = p.ao_count;
        plate.do_ = 16 * p.do_words;
        station.plates.push_back(plate);
      }
      match.station = static_cast<int>(checked->plant.stations.size());
      checked->plant.stations.push_back(std::move(station));
    } else {
      const ChaosPlateSlave& s = plan.plate_slaves[static_cast<size_t>(plan.order[n].index)];
      PlantPlateSlave slave;
      slave.station = s.station_no;
      slave.plate = s.plate_no;
      slave.present = s.present;
      match.plate_slave = static_cast<int>(checked->plant.plate_slaves.size());
      checked->plant.plate_slaves.push_back(slave);
    }
    checked->slaves.push_back(match);
  }
  // The driver's threads never end: the library, the hardware and the runner
  // stay in place until the process exits.
  auto* driver = new Driver;
  if (!driver->Load(options.library, outcome.error)) return outcome;
  auto* hardware = new Hardware(*checked, driver->PlatformTickCount, !options.trace_file.empty());
  for (const IniSlave& slave : checked->ini.slaves) hardware->Card().ExpectOutputArea(slave.output_offset, slave.OutputBytes());
  auto* runner = new ChaosRunner(plan, options, *driver, *hardware, outcome);
  if (!runner->Start()) return outcome;
  runner->Loop();
  if (options.report) outcome.report = runner->Report();
  if (!options.trace_file.empty())
    WritePortTrace(hardware->Card(), "pbsim chaos port trace of the master card", options.trace_file, outcome.error);
  return outcome;
}

std::string ChaosLine(uint64_t seed, const ChaosOutcome& outcome) {
  const auto s = static_cast<unsigned long long>(seed);
  if (!outcome.error.empty()) return Format("seed %llu: %s: run: %s", s, FormatMs(outcome.end_ms).c_str(), outcome.error.c_str());
  if (outcome.failures.empty()) return Format("seed %llu: passed, %s", s, FormatMs(outcome.end_ms).c_str());
  const ChaosFailure& f = outcome.failures.front();
  return Format("seed %llu: %s: %s: %s", s, FormatMs(f.t_ms).c_str(), f.invariant.c_str(), f.detail.c_str());
}

}  // namespace pbsim
