// The worker of one CcStation.
#pragma once

namespace pb {

// The argument is the station's CcStation record. Never returns.
void StationThread(void* station);

}  // namespace pb
