// Platform-private: the real-time half of an event off Windows, a flag
// under a mutex with a condition variable.
#pragma once

#include <condition_variable>
#include <mutex>

namespace pb::platform {

struct RealTimeEvent {
  std::mutex mutex;
  std::condition_variable condition;
  bool signalled = false;
};

}  // namespace pb::platform
