// A scratch directory for INI files, removed with what it holds.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace pb::test {

class TempDir {
 public:
  TempDir() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);  // TMPDIR where it is set
    if (error) base = std::filesystem::current_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::filesystem::path candidate = base / ("pbconfig" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate.generic_string();
    }
    if (path_.empty()) ADD_FAILURE() << "cannot make a directory in " << base;
  }
  ~TempDir() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Writes the bytes as they stand (binary, no line-end translation).
  std::string Write(const std::string& name, const std::string& content) const {
    std::string file = File(name);
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
      ADD_FAILURE() << "cannot write " << file;
      return file;
    }
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
    return file;
  }

 private:
  std::string path_;
};

// The library's spelling of a path: backslash separators.
inline std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace pb::test
