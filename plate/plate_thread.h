// The worker that serves every PlateSlave.
#pragma once

#include <cstdint>

#include "iodb/relaxed.h"

namespace pb {

// Never returns; the argument is not used.
void PlateThread(void* argument);

void RefreshPlateSlave(int index);

// Heartbeat watch, process-wide; writer: the plate thread.
extern Relaxed<uint16_t> LastHeartbeat;    // heartbeat word seen at its last change
extern Relaxed<uint16_t> HeartbeatStalls;  // checks in a row without a change, wrapping

}  // namespace pb
