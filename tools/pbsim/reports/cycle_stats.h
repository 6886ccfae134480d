// A station's cycle times as the reports give them: least, median, most.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pbsim {

struct CycleStats {
  bool any = false;
  uint16_t min = 0, median = 0, max = 0;
};

inline CycleStats Stats(std::vector<uint16_t> times) {
  CycleStats stats;
  if (times.empty()) return stats;
  std::sort(times.begin(), times.end());
  stats.any = true;
  stats.min = times.front();
  stats.median = times[(times.size() - 1) / 2];
  stats.max = times.back();
  return stats;
}

}  // namespace pbsim
