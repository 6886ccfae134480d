// The reply checks invariant (chaos_invariants.h). A reply that fails a check
// (its CRC's either byte, link address, function code, sequence byte) carries spoiled
// registers too (sim/cc_station.h): every data register of the input block
// with both top bits set, which no data word of the plant has, and the
// configuration's identity words with bit 8 flipped. A driver that takes
// such a reply shows it: an analog input read with result 0 that only the
// spoiled reply carried, or a station configured with an identity none of
// its layouts has.
#include <algorithm>

#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

bool ChaosRunner::OnlySpoiledReplyCarried(const InputAddress& a, int32_t value) {
  if (a.kind != ai || (value & chaos_marker_bits) != chaos_marker_bits) return false;
  const StationState* s = Covering(a.station);
  if (s == nullptr) return false;
  // A marker word read where a value should be is another fault.
  for (const ChaosLayout& layout : s->plan->layouts)
    if (layout.identity == value) return false;
  for (const PlateLife& life : s->plates) {
    const int index = life.plate.plate_no - 16 * (a.station - s->plan->start_port);
    if (index != a.plate || a.point >= life.plate.ai_count) continue;
    const History& h = HistoryOf(s->slave, life.uid, ai, a.point);
    if (h.EverSent([&](int32_t sent) { return (sent | chaos_marker_bits) == value; })) return true;
  }
  return false;
}

void ChaosRunner::CheckIdentity(const StationState& s, int identity, uint32_t t) {
  const auto& layouts = s.plan->layouts;
  if (std::any_of(layouts.begin(), layouts.end(), [&](const ChaosLayout& l) { return l.identity == identity; })) return;
  Fail(t, invariant::reply_checks,
       Format("SLAVE%d (StartPort %d) is configured with identity 0x%04X, which none of its configuration blocks "
              "has: a configuration reply refused for its checks was taken",
              s.slave + 1, s.plan->start_port, identity));
}

}  // namespace pbsim::chaos_run
