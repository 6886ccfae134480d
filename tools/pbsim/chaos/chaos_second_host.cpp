/*
 * Hands work to one detached thread through a mutex and a condition variable: single calls that
 * the caller waits out, or a step that takes the thread over for good.
 */
#include "tools/pbsim/chaos/chaos_second_host.h"

namespace pbsim::chaos_run {

SecondHost::SecondHost() : thread_([this] { Serve(); }) { thread_.detach(); }

void SecondHost::Run(const std::function<void()>& call) {
  std::unique_lock lock(mutex_);
  call_ = &call;
  done_ = false;
  changed_.notify_all();
  changed_.wait(lock, [this] { return done_; });
  call_ = nullptr;
}

void SecondHost::Loop(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  step_ = std::move(step);
  changed_.notify_all();
}

void SecondHost::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Without the test of done_, the thread could make the same call again before Run wakes and
    // clears call_.
    changed_.wait(lock, [this] { return (call_ != nullptr && !done_) || step_; });
    if (step_) {
      const std::function<void()> step = step_;
      lock.unlock();
      for (;;) step();
    }
    (*call_)();
    done_ = true;
    changed_.notify_all();
  }
}

}  // namespace pbsim::chaos_run
