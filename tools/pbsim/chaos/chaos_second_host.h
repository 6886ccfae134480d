// The chaos host's second thread: a host thread of its own. In virtual time
// it makes a call when the first one hands it over, and the first waits for
// it; the first thread is the one that drives the schedule, so nothing else
// runs meanwhile: the second thread's call is whole at one moment of the
// schedule, and the run stays a function of its seed. In real time it runs
// a step of its own again and again, beside the first.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace pbsim::chaos_run {

class SecondHost {
 public:
  SecondHost();
  // The thread lives as long as the process: the driver may keep its store
  // slot until it ends.
  ~SecondHost() = delete;
  SecondHost(const SecondHost&) = delete;
  SecondHost& operator=(const SecondHost&) = delete;

  // Makes the call on the second thread and returns once it is done.
  void Run(const std::function<void()>& call);
  // From now on the second thread runs step, again and again (real time).
  void Loop(std::function<void()> step);

 private:
  void Serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* call_ = nullptr;
  std::function<void()> step_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace pbsim::chaos_run
