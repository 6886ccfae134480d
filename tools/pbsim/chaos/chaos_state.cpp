/*
 * Records when plant values were held and sent, and answers questions about time for the checks.
 * Only a value that went out enters the sorted list EverSent searches. Stores and excuse intervals
 * are each reduced to one number that a check can compare.
 */
#include "tools/pbsim/chaos/chaos_state.h"

#include <algorithm>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

std::string AddressText(int station, int plate, int kind, int point) {
  return Format("%d.%d.%s%d", station, plate, KindName(kind), point);
}

void History::Hold(uint32_t t, int32_t value, bool sent) {
  held_.push_back({t, value, not_sent});
  if (sent) Sent(t);
}

void History::Sent(uint32_t t) {
  // Hold must come first: an empty history counts as unsent too.
  if (!Unsent()) return;
  held_.back().sent_ms = t;
  const int32_t value = held_.back().value;
  const auto at = std::lower_bound(sent_values_.begin(), sent_values_.end(), value);
  if (at == sent_values_.end() || *at != value) sent_values_.insert(at, value);
}

HostStatusBlock Look(const HostStatusBlock& record) {
  HostStatusBlock look{};
  look.hold = LoadRelaxed(record.hold);
  look.io_flags = LoadRelaxed(record.io_flags);
  look.online_mask_a = LoadRelaxed(record.online_mask_a);
  look.online_mask_b = LoadRelaxed(record.online_mask_b);
  look.redundancy_mode = LoadRelaxed(record.redundancy_mode);
  look.fault_flags = LoadRelaxed(record.fault_flags);
  look.heartbeat = LoadRelaxed(record.heartbeat);
  return look;
}

uint64_t LatestBegin(const Stores& stores, uint32_t by_ms) {
  uint64_t latest = 0;
  // The driver may not have taken an unsure store, so it cannot supersede others.
  for (const HostStore& s : stores)
    if (s.sure && s.end_ms <= by_ms) latest = std::max(latest, s.begin);
  return latest;
}

// With tail 5, [10, 20] and [25, 40] become [10, 25] and [25, 45], which touch and merge: t = 42
// gives 10, while t = 46 is uncovered and gives 46.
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

}  // namespace pbsim::chaos_run
