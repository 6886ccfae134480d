// Opening ProfibusDrv.ini on Windows: the 8-bit path (the system's ANSI code
// page, backslash separators as the library writes them) is widened and the
// file opened with _wfopen, in binary mode: line ends are the shared
// reader's business, the same on every platform (platform/text_file.cpp).
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/text_file_open.h"
#include "platform/win32/windows_api.h"

namespace pb::platform {

std::FILE* OpenNativeTextFile(const char* path) {
  constexpr int wide_max = 4096;
  wchar_t wide[wide_max];
  if (::MultiByteToWideChar(CP_ACP, 0, path, -1, wide, wide_max) <= 0) return nullptr;
  return ::_wfopen(wide, L"rb");
}

}  // namespace pb::platform
