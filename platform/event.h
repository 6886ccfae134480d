// Platform-private: the event record, shared by the real-time and the
// virtual-time implementation. Which half is used depends on the clock.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/platform.h"

namespace pb::platform {

struct Event {
  // Real time.
  std::mutex mutex;
  std::condition_variable condition;
  bool signalled = false;
  // Virtual time, guarded by the scheduler's lock.
  bool virtual_signalled = false;
  int virtual_waiter = -1;  // scheduler thread index, or -1; one waiter per event
};

}  // namespace pb::platform
