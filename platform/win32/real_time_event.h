// Platform-private: the real-time half of an event on Windows, a kernel
// event object (auto-reset, unsignalled, unnamed).
#pragma once

namespace pb::platform {

struct RealTimeEvent {
  void* handle = nullptr;  // HANDLE; nullptr until made by real_time::MakeEvent
};

}  // namespace pb::platform
