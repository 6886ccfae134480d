// The platform services the station link needs, for a single-threaded
// fuzzer: no threads, a tick count that moves only when a wait or a sleep
// moves it, and every wait for an event handed to a hook that plays the card
// and the station and says how the wait ends.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pb::fuzz {

// Called for every WaitEvent; true: signalled, false: timed out.
using WaitHook = bool (*)(uint32_t timeout_ms);
void SetWaitHook(WaitHook hook);

// Ticks that a signalled wait takes.
inline constexpr uint32_t signalled_wait_ms = 10;

}  // namespace pb::fuzz
