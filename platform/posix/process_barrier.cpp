#include "platform/platform.h"

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace pb::platform {

#if defined(__linux__) && defined(SYS_membarrier)
namespace {
long Membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }
}  // namespace

bool EnableProcessBarrier() {
  const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}
void ProcessBarrier() { Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED); }
#else
bool EnableProcessBarrier() { return false; }
void ProcessBarrier() {}
#endif

}  // namespace pb::platform
