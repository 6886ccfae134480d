// Platform-private: the event record, shared by the real-time and the
// virtual-time implementation. Which half is used depends on the clock.
#pragma once

#include "platform/platform.h"
#include "real_time_event.h"  // of the backend: platform/posix/ or platform/win32/

namespace pb::platform {

struct Event {
  // Real time: the backend's own.
  RealTimeEvent real_time;
  // Virtual time, guarded by the scheduler's lock.
  bool virtual_signalled = false;
  int virtual_waiter = -1;  // scheduler thread index, or -1; one waiter per event
};

}  // namespace pb::platform
