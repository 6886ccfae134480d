// Platform-private: the two clocks behind platform.h.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pb::platform {

namespace real_time {
bool StartThread(ThreadRoutine routine, void* argument);
void Sleep(uint32_t ms);
uint32_t TickCount();
bool MakeEvent(Event* event);  // acquires what the event needs; false: no event
void ResetEvent(Event* event);
void SignalEvent(Event* event);
WaitResult WaitEvent(Event* event, uint32_t timeout_ms);
}  // namespace real_time

namespace virtual_time {
void Use(uint32_t start_tick);
bool Active();
bool StartThread(ThreadRoutine routine, void* argument);
void Sleep(uint32_t ms);
void Advance(uint32_t ms);
uint32_t TickCount();
void ResetEvent(Event* event);
void SignalEvent(Event* event);
WaitResult WaitEvent(Event* event, uint32_t timeout_ms);
}  // namespace virtual_time

void CountStartedThread();

}  // namespace pb::platform
