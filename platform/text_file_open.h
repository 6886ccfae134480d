// Platform-private: how a backend opens a file for the shared line reader.
#pragma once

#include <cstdio>

namespace pb::platform {

// Opens the file at path (backslash separators, never nullptr) for reading,
// bytes as they are stored. nullptr when it cannot be opened.
std::FILE* OpenNativeTextFile(const char* path);

}  // namespace pb::platform
