#include "platform/platform.h"

namespace pb::platform {

// Windows CE has no call that puts a barrier on the other threads of the
// process: host stores take the plate gate's atomic count instead.
bool EnableProcessBarrier() { return false; }
void ProcessBarrier() {}

}  // namespace pb::platform
