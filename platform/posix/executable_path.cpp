#include <unistd.h>

#include "platform/platform.h"

namespace pb::platform {

std::size_t ExecutableFileName(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  ssize_t length = readlink("/proc/self/exe", buffer, size);
  // readlink does not terminate, and cuts a name that does not fit.
  if (length <= 0 || static_cast<std::size_t>(length) >= size) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[length] = '\0';
  for (ssize_t i = 0; i < length; ++i)
    if (buffer[i] == '/') buffer[i] = '\\';
  return static_cast<std::size_t>(length);
}

}  // namespace pb::platform
