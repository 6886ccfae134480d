// Why a file that the tool is about to read cannot be read, in words a user
// can act on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pbsim {

// "no such file", "is a directory", "cannot be read: Permission denied", ...;
// nothing when the file opens for reading.
std::optional<std::string> UnreadableReason(const std::filesystem::path& path);

}  // namespace pbsim
