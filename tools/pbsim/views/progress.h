// The progress line of a long run in virtual time: on a terminal's stderr,
// rewritten in place, the virtual time reached and how much faster than
// real time the run goes.
#pragma once

#include <chrono>
#include <cstdint>

namespace pbsim {

class Progress {
 public:
  explicit Progress(uint32_t duration_ms);

  void Show(uint32_t t_ms);  // at most four times a second
  void Clear();              // the line taken away again, once it was shown

 private:
  using Clock = std::chrono::steady_clock;
  uint32_t duration_ms_;
  Clock::time_point start_, next_;
  bool shown_ = false;
};

}  // namespace pbsim
