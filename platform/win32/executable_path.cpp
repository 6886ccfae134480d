// The executable's file name: GetModuleFileNameW of the process's own module
// into 79 wide characters, converted to the library's 8-bit text (the
// system's ANSI code page) of at most 79 bytes. A name that does not fit is
// no name rather than a cut one, which could name another directory.
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace pb::platform {

namespace {

constexpr DWORD name_chars_max = 79;  // wide characters, terminator included
constexpr int text_bytes_max = 79;    // multibyte, terminator included

}  // namespace

std::size_t ExecutableFileName(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  wchar_t wide[name_chars_max];
  // A null module: the executable, not this library.
  DWORD length = ::GetModuleFileNameW(nullptr, wide, name_chars_max);
  if (length == 0 || length >= name_chars_max) return 0;  // failed, or cut to fit
  wide[length] = L'\0';
  const int room = size < static_cast<std::size_t>(text_bytes_max) ? static_cast<int>(size) : text_bytes_max;
  int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, room, nullptr, nullptr);
  if (bytes <= 0) {  // does not fit, or cannot be converted
    buffer[0] = '\0';
    return 0;
  }
  buffer[bytes - 1] = '\0';
  return static_cast<std::size_t>(bytes - 1);
}

}  // namespace pb::platform
