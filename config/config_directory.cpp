#include "config/config_directory.h"

#include <cstring>

#include "config/bounded_text.h"
#include "iodb/limits.h"
#include "platform/platform.h"

namespace pb {

namespace {

// Written at attach and by the test hook, before InitIODB; read only by the load.
char directory[config_path_bytes];
bool directory_known = false;

void MarkUnknown() {
  directory[0] = '\0';
  directory_known = false;
}

// Copies text into the directory buffer, '/' turned into '\'. False when it does not fit.
bool CopyDirectory(const char* text) {
  std::size_t length = std::strlen(text);
  if (length >= sizeof directory) return false;
  for (std::size_t i = 0; i < length; ++i) directory[i] = text[i] == '/' ? '\\' : text[i];
  directory[length] = '\0';
  return true;
}

// Off the board the directory is taken when the code is loaded, also where
// it is linked into a program; the board's DLL has no runtime to run
// constructors, and its entry point takes it (platform/win32/library_entry.cpp).
#if !defined(PB_WINDOWS_CE)
__attribute__((constructor)) void OnLibraryAttach() { CaptureConfigDirectory(); }
#endif

}  // namespace

const char* ConfigDirectory() { return directory; }

void SetConfigDirectory(const char* text) {
  if (text == nullptr) {
    CaptureConfigDirectory();
    return;
  }
  directory_known = CopyDirectory(text);
  if (!directory_known) MarkUnknown();
}

void SetConfigDirectoryFromExecutable(const char* file_name) {
  if (file_name == nullptr || !CopyDirectory(file_name)) {
    MarkUnknown();
    return;
  }
  directory_known = true;
  if (char* last = std::strrchr(directory, '\\')) *last = '\0';
}

void CaptureConfigDirectory() {
  char file_name[config_path_bytes];
  if (platform::ExecutableFileName(file_name, sizeof file_name) == 0) {
    MarkUnknown();
    return;
  }
  SetConfigDirectoryFromExecutable(file_name);
}

bool ComposeIniPath(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = '\0';
  if (!directory_known) return false;
  if (!BoundedText(buffer, size).Add(directory).Add("\\ProfibusDrv.ini").Fits()) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace pb
