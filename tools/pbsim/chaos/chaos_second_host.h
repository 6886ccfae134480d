// The chaos host's second thread: a host thread of its own, which makes a
// call when the first one hands it over and waits for it. In virtual time
// the first thread is the one that drives the schedule, so nothing else runs
// meanwhile: the second thread's call is whole at one moment of the
// schedule, and the run stays a function of its seed.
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

 private:
  void Serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* call_ = nullptr;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace pbsim::chaos_run
