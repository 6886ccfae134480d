// The liveness check, once the faults have healed and the bounds have passed:
// every station that can be is cyclic again and has its outputs written,
// and every plate slave serves its values.
#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

void ChaosRunner::CheckLiveness(uint32_t t) {
  ReadStationStates();
  Event(t, "liveness check");
  for (const StationState& s : stations_) {
    if (s.dead) continue;
    const uint16_t identity = s.plan->layouts[s.layout].identity;
    if (s.seen != "online" || s.seen_identity != identity)
      Fail(t, invariant::liveness, Format("SLAVE%d (StartPort %d) is %s (identity 0x%04X), not cyclic with identity 0x%04X",
                                 s.slave + 1, s.plan->start_port, s.seen.c_str(), s.seen_identity, identity));
  }
  // Every output holds the value of its last store (or of a store that
  // overlapped it).
  for (const auto& [key, stores] : host_stores_) {
    if (stores.empty()) continue;
    std::string why;
    if (!Delivered(key, t, why)) Fail(t, invariant::liveness, why);
  }
}

}  // namespace pbsim::chaos_run
