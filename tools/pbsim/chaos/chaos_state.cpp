#include "tools/pbsim/chaos/chaos_state.h"

#include <algorithm>

#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

std::string AddressText(int station, int plate, int kind, int point) {
  return Format("%d.%d.%s%d", station, plate, KindName(kind), point);
}

bool HeldDuring(const History& h, uint32_t lo, uint32_t hi, int32_t value) {
  for (size_t i = 0; i < h.size(); ++i) {
    const uint32_t from = h[i].first;
    const uint32_t to = i + 1 < h.size() ? h[i + 1].first : UINT32_MAX;
    if (to < lo || from > hi) continue;
    if (h[i].second == value) return true;
  }
  return false;
}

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
