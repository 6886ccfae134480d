// The input invariants (chaos_invariants.h): what the host reads with
// result 0, held against what the plates answering to the address sent.
// Provenance asks whether some such plate ever sent the value, in one bus
// cycle or one input-block reply (a torn word, another plate's value, or a
// value of a plate before its first input block was never sent); safety,
// whether it sent it recently enough.
#include <algorithm>
#include <set>

#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

// Every input address some plate answers to, and apart those of plates
// that some layout of their station lacks: the host reads there half the
// time, for a change of configuration is where reads meet plates that come
// and go.
void ChaosRunner::BuildInputAddresses() {
  std::set<std::tuple<int, int, int, int>> seen, changing;
  auto add = [&](int station, int plate, int kind, int count) {
    if (station > 15 || plate > 15) return;
    for (int k = 0; k < count + 1 && k < 256; ++k)
      if (seen.insert({station, plate, kind, k}).second) input_addresses_.push_back({station, plate, kind, k});
  };
  auto in_every_layout = [](const ChaosStation& s, const pb::sim::CcPlate& p) {
    return std::all_of(s.layouts.begin(), s.layouts.end(), [&](const ChaosLayout& l) {
      return std::any_of(l.plates.begin(), l.plates.end(), [&](const pb::sim::CcPlate& q) {
        return q.plate_no == p.plate_no && q.ai_count == p.ai_count && q.di_words == p.di_words;
      });
    });
  };
  for (const PlateSlaveState& p : plate_slaves_) {
    add(p.plan->station_no, p.plan->plate_no, ai, p.plan->ai);
    add(p.plan->station_no, p.plan->plate_no, di, p.plan->di);
  }
  for (const StationState& s : stations_)
    for (const ChaosLayout& layout : s.plan->layouts)
      for (const auto& plate : layout.plates) {
        if (plate.plate_no >= 32) continue;
        const int station = s.plan->start_port + plate.plate_no / 16, index = plate.plate_no % 16;
        add(station, index, ai, plate.ai_count);
        add(station, index, di, 16 * plate.di_words);
        if (in_every_layout(*s.plan, plate) || station > 15) continue;
        for (int k = 0; k < plate.ai_count; ++k)
          if (changing.insert({station, index, ai, k}).second) changing_addresses_.push_back({station, index, ai, k});
      }
}

void ChaosRunner::CheckInputs() {
  if (input_addresses_.empty() || focus_ == ChaosHostFocus::stores) return;
  // A host that keeps to its reads reads twice as much.
  const int reads = focus_ == ChaosHostFocus::reads ? 2 * inputs_read_per_cycle : inputs_read_per_cycle;
  const uint32_t start = Now();
  for (int i = 0; i < reads && Now() < start + host_cycle_ms; ++i) {
    const std::vector<InputAddress>& from =
        !changing_addresses_.empty() && host_random_.Chance(50) ? changing_addresses_ : input_addresses_;
    const InputAddress& a = from[host_random_.Below(static_cast<uint32_t>(from.size()))];
    const uint16_t address = Address(a.station, a.plate, a.point);
    const uint32_t before = Now();
    const uint32_t switches = preemptions_.Switches();
    int32_t value = 0;
    uint16_t result = 0;
    if (a.kind == ai) {
      uint16_t v = 0;
      result = d_.GetAiAD(address, &v);
      value = v;
    } else {
      result = d_.GetDiAD(address, &value);
    }
    AfterCall();
    CheckPointResult(a.kind, address, result, before, switches);
    if (result != 0) continue;
    // Plate 0, points 0 to 2 under a station's own number are its diagnostics.
    if (a.kind == ai && a.plate == 0 && a.point < 3 &&
        std::any_of(stations_.begin(), stations_.end(), [&](const StationState& s) { return s.plan->start_port == a.station; }))
      continue;
    ++inputs_checked_;
    // Held back in a call, the host let the schedule run: the plant may have sent meanwhile.
    SettleIfRan();
    const uint32_t after = Now();
    CheckInput(a, value, before, after);
  }
}

namespace {

// The earliest time from which a value read between before and after may
// come: the bound before the start of the stretch the excuses cover, and
// before that by as long as the threads that carry the value were held back
// meanwhile. Held back, they live that much behind the clock: the excuses'
// tails (up to tail long) reach that much later too.
template <typename Since>
uint32_t EarliestSent(const Preemptions& held, int first, int second, Since since, uint32_t bound, uint32_t tail,
                      uint32_t before, uint32_t after) {
  auto earliest = [&](uint32_t extra) {
    uint32_t from = std::min(since(before), since(after));
    if (extra > 0) from = std::min(from, since(before > extra ? before - extra : 0));
    return from > bound + extra ? from - bound - extra : 0;
  };
  uint32_t lo = earliest(0);
  for (int round = 0; round < 64 && held.On(); ++round) {
    const uint32_t window = std::min(lo, before > tail + bound ? before - tail - bound : 0);
    const uint32_t next = earliest(held.HeldMs(first, second, window, after));
    if (next == lo) break;
    lo = next;
  }
  return lo;
}

}  // namespace

void ChaosRunner::CheckInput(const InputAddress& a, int32_t value, uint32_t before, uint32_t after) {
  bool sent = false, fresh = false;
  std::string sources;
  for (const PlateSlaveState& p : plate_slaves_) {
    if (p.plan->station_no != a.station || p.plan->plate_no != a.plate) continue;
    if (a.point >= (a.kind == ai ? p.plan->ai : p.plan->di)) continue;
    auto since = [&](uint32_t t) { return ExcusedSince({}, plate_liveness_ms_, t); };
    const uint32_t lo =
        EarliestSent(preemptions_, card_thread_context, plate_thread_context, since, plate_fresh_ms_, plate_liveness_ms_,
                     before, after);
    const History& h = HistoryOf(p.slave, -1, a.kind, a.point);
    auto same = [&](int32_t held) { return held == value; };
    sent = sent || h.EverSent(value);
    fresh = fresh || h.SentDuring(lo, after, same);
    sources += Format(" SLAVE%d since %s;", p.slave + 1, FormatMs(lo).c_str());
  }
  if (StationState* s = Covering(a.station)) {
    auto since = [&](uint32_t t) { return ExcusedSince(s->excuses, s->bounds.liveness_ms, t); };
    const uint32_t lo = EarliestSent(preemptions_, card_thread_context, StationThreadContext(EntryOf(*s)), since,
                                     s->bounds.fresh_ms, s->bounds.liveness_ms, before, after);
    for (const PlateLife& life : s->plates) {
      const int index = life.plate.plate_no - 16 * (a.station - s->plan->start_port);
      if (index != a.plate || life.born_ms > after) continue;
      if (a.point >= (a.kind == ai ? life.plate.ai_count : 16 * life.plate.di_words)) continue;
      // A digital input is one bit of its word.
      const History& h = HistoryOf(s->slave, life.uid, a.kind, a.kind == ai ? a.point : a.point / 16);
      auto same = [&](int32_t held) { return a.kind == ai ? held == value : (held >> (a.point % 16) & 1) == value; };
      sent = sent || (a.kind == ai ? h.EverSent(value) : h.EverSent(same));
      if (life.died_ms >= lo) fresh = fresh || h.SentDuring(lo, after, same);
      sources += Format(" SLAVE%d plate_no %d (uid %d) since %s;", s->slave + 1, life.plate.plate_no, life.uid,
                        FormatMs(lo).c_str());
    }
  }
  if (sent && fresh) return;
  const std::string read = Format("%s read %d (result 0)", AddressText(a.station, a.plate, a.kind, a.point).c_str(), value);
  if (!sent && OnlySpoiledReplyCarried(a, value))
    Fail(after, invariant::reply_checks, read + ", a value that only a reply refused for its checks carried:" + sources);
  else if (sources.empty())
    Fail(after, invariant::input_provenance, read + ": no plate answering to the address has that point");
  else if (!sent)
    Fail(after, invariant::input_provenance, read + ", which no plate answering to it ever sent:" + sources);
  else
    Fail(after, invariant::input_safety, read + ": no plate answering to it sent that value within the bound:" + sources);
}

}  // namespace pbsim::chaos_run
