#include "tools/pbsim/views/progress.h"

#include <cstdio>

#include "tools/pbsim/reports/text.h"

namespace pbsim {

Progress::Progress(uint32_t duration_ms)
    : duration_ms_(duration_ms), start_(Clock::now()), next_(start_ + std::chrono::milliseconds(250)) {}

void Progress::Show(uint32_t t_ms) {
  const Clock::time_point now = Clock::now();
  if (now < next_) return;
  next_ = now + std::chrono::milliseconds(250);
  const double wall_s = std::chrono::duration<double>(now - start_).count();
  const double speed = wall_s > 0 ? t_ms / 1000.0 / wall_s : 0;
  std::fprintf(stderr, "\r\033[Kpbsim: %s of %s, %.0fx real time", FormatMs(t_ms).c_str(),
               FormatMs(duration_ms_).c_str(), speed);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

}  // namespace pbsim
