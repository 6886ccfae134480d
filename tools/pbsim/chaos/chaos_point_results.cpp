// Point results (chaos_invariants.h): the result code of a point read or
// store is the one the lookup rules give for what the plant and the host's
// view make sure. Plate slaves answer while the bus counts as running, and
// not while the driver must hold it offline ("OffLineDelay" after it went
// down, as the mask-truth family models it): the station walk decides then.
// A station decides for the numbers it covers where its state is sure:
// offline, or configured with its layout at power-on and its plates'
// statuses as that layout gives them; a read may find it not ready (0xFF)
// until its first input block is in. Elsewhere the call is not judged.
#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

namespace {

constexpr uint16_t found = 0, nothing = 1, beyond_count = 4, not_read = 0xFF;
constexpr uint8_t faulted = 0xE0;

int PlateCount(const pb::sim::CcPlate& p, int kind) {
  return kind == ai ? p.ai_count : kind == di ? 16 * p.di_words : kind == ao ? p.ao_count : 16 * p.do_words;
}

}  // namespace

std::optional<ChaosRunner::PointResult> ChaosRunner::ExpectedResult(int kind, int number, int index, int point,
                                                                     uint32_t t) const {
  for (const PlateSlaveState& p : plate_slaves_) {
    if (p.plan->station_no != number || p.plan->plate_no != index) continue;
    const Truth bus_offline = BusOfflineAt(t);
    if (bus_offline == Truth::unknown) return std::nullopt;
    if (bus_offline == Truth::on) break;  // no plate slave answers at all
    const int count = kind == ai ? p.plan->ai : kind == di ? p.plan->di : kind == ao ? p.plan->ao : p.plan->do_;
    return PointResult{point < count ? found : beyond_count, false};
  }
  for (const StationState& s : stations_) {
    const int sp = s.plan->start_port;
    if (kind == ai && sp == number && index == 0 && point < 3) return PointResult{found, false};  // its diagnostics
    if (!(sp <= number && number < sp + 2)) continue;
    const Truth state = StationSure(s, t);
    if (state == Truth::unknown) return std::nullopt;
    if (state == Truth::off) return PointResult{nothing, false};
    const bool command = sp == number && index == 0 && ((kind == ao && point <= 1) || (kind == do_ && point == 0));
    if (command) return PointResult{found, false};
    for (int uid : s.current) {
      const pb::sim::CcPlate& p = s.plates[static_cast<size_t>(uid)].plate;
      if (p.plate_no - 16 * (number - sp) != index) continue;
      if (!StatusSure(s, p, t)) return std::nullopt;
      if (point >= PlateCount(p, kind)) return PointResult{beyond_count, true};
      const bool input = kind == ai || kind == di;
      // A read passes over a plate whose status is neither good nor faulted;
      // a store takes the first plate whatever its status.
      if (input && p.status != 0 && p.status != faulted) continue;
      return PointResult{p.status == faulted ? not_read : found, true};
    }
    return PointResult{nothing, true};
  }
  return PointResult{nothing, false};
}

void ChaosRunner::CheckPointResult(int kind, uint16_t address, uint16_t result, uint32_t before, uint32_t switches) {
  const uint32_t after = Now();
  if (!card_running_ || mask_watch_.gone_ms.size() != stations_.size()) return;
  // The plant may have moved on while the call was held back, and a station
  // thread held in the middle of taking its plates leaves the call to say so.
  if (preemptions_.Switches() != switches || preemptions_.LibraryThreadHeld(before, after)) return;
  const int number = address >> 12, index = address >> 8 & 0xF, point = address & 0xFF;
  const std::optional<PointResult> want = ExpectedResult(kind, number, index, point, before);
  if (!want || ExpectedResult(kind, number, index, point, after) != want || result == want->code) return;
  // A configured station's inputs are not ready until its first input block is in.
  if (want->configured_station && (kind == ai || kind == di) && result == not_read) return;
  const bool slave = std::any_of(plate_slaves_.begin(), plate_slaves_.end(), [&](const PlateSlaveState& p) {
    return p.plan->station_no == number && p.plan->plate_no == index;
  });
  const char* call = kind == ai ? "GetAiAD" : kind == di ? "GetDiAD" : kind == ao ? "SetAoAD" : "SetDoAD";
  Fail(after, invariant::point_results,
       Format("%s(%s) = %u, the plant's %u%s", call, AddressText(number, index, kind, point).c_str(), result, want->code,
              !slave                          ? ""
              : BusOfflineAt(after) == Truth::on ? " (the bus counts as offline: no plate slave answers)"
                                                 : " (the bus counts as running: the plate slave answers)"));
}

}  // namespace pbsim::chaos_run
