// Opening ProfibusDrv.ini off Windows: the library's backslashes become
// slashes; the shared reader (platform/text_file.cpp) does the rest.
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/text_file_open.h"

namespace pb::platform {

std::FILE* OpenNativeTextFile(const char* path) {
  char native[PATH_MAX];
  std::size_t length = std::strlen(path);
  if (length >= sizeof native) return nullptr;
  for (std::size_t i = 0; i < length; ++i) native[i] = path[i] == '\\' ? '/' : path[i];
  native[length] = '\0';
  return std::fopen(native, "r");
}

}  // namespace pb::platform
