// The directory of the host executable, where ProfibusDrv.ini lives.
//
// Captured when the library is attached to a process. Paths use backslash
// separators throughout the library; the platform turns them into its own.
#pragma once

#include <cstddef>

namespace pb {

// The directory, without a trailing backslash. Empty for an executable in the
// root folder, and also while the directory is unknown (see ComposeIniPath).
const char* ConfigDirectory();

// Replaces the directory; '/' becomes '\'. A directory that does not fit the
// buffer leaves it unknown. nullptr captures the executable's directory again.
void SetConfigDirectory(const char* directory);

// Takes the directory from an executable's full path: the text before its last
// backslash, or the whole text when it has none.
void SetConfigDirectoryFromExecutable(const char* file_name);

// Captures the directory of the running executable (done at library attach).
void CaptureConfigDirectory();

// ConfigDirectory + "\ProfibusDrv.ini" into buffer. False when the directory is
// unknown or the path does not fit: a cut path could name another file.
bool ComposeIniPath(char* buffer, std::size_t size);

}  // namespace pb
