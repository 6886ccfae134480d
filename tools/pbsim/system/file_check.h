// Why a file that the tool is about to read cannot be read, or one it writes
// cannot be written, in words a user can act on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pbsim {

// "no such file", "is a directory", "cannot be read: Permission denied", ...;
// nothing when the file opens for reading.
std::optional<std::string> UnreadableReason(const std::filesystem::path& path);

// Why a file cannot be written, found without changing what is there: a
// directory, a directory that is not there, no right to write; nothing when
// it can be (also a device or a pipe, such as /dev/stdout).
std::optional<std::string> UnwritableReason(const std::filesystem::path& path);

// Writes content to path, replacing the file; the operating system's reason
// ("Permission denied", ...) when it cannot.
std::optional<std::string> WriteWholeFile(const std::filesystem::path& path, std::string_view content);

}  // namespace pbsim
