#include "tools/pbsim/system/file_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace pbsim {

std::optional<std::string> UnreadableReason(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return "no such file";
  if (error) return "cannot be read: " + error.message();
  if (status.type() == std::filesystem::file_type::directory) return "is a directory, not a file";
  // A pipe or a device would block the read or never end.
  if (status.type() != std::filesystem::file_type::regular) return "is not a regular file";
  std::FILE* file = std::fopen(path.string().c_str(), "r");
  if (file == nullptr) return std::string("cannot be read: ") + std::strerror(errno);
  std::fclose(file);
  return std::nullopt;
}

std::optional<std::string> UnwritableReason(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::directory) return "is a directory";
  if (status.type() != std::filesystem::file_type::not_found && !error) {
    // There already: opened for appending, which changes nothing in it.
    std::FILE* file = std::fopen(path.string().c_str(), "ab");
    if (file == nullptr) return std::string(std::strerror(errno));
    std::fclose(file);
    return std::nullopt;
  }
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::filesystem::file_status directory = std::filesystem::status(parent, error);
  if (directory.type() == std::filesystem::file_type::not_found) return "no such directory: " + parent.string();
  if (directory.type() != std::filesystem::file_type::directory) return parent.string() + " is not a directory";
  // Made and taken away again: whether the directory lets us write is the
  // system's to say.
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return std::string(std::strerror(errno));
  std::fclose(file);
  std::filesystem::remove(path, error);
  return std::nullopt;
}

std::optional<std::string> WriteWholeFile(const std::filesystem::path& path, std::string_view content) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return std::string(std::strerror(errno));
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  const int write_error = errno;
  if (std::fclose(file) != 0 || !written) return std::string(std::strerror(written ? errno : write_error));
  return std::nullopt;
}

}  // namespace pbsim
