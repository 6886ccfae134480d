#include "platform/platform.h"

namespace pb::platform {

// Nothing here needs to know when a host thread ends: host stores on Windows
// take no slot of their thread's own (there is no process barrier).
bool WatchThreadEnds(ThreadEnded) { return false; }
void CallAtThreadEnd(void*) {}

}  // namespace pb::platform
