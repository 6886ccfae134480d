// A scratch directory for INI files, removed with what it holds.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace pb::test {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/pbconfigXXXXXX";
    path_.assign(pattern);
    if (mkdtemp(path_.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  }
  ~TempDir() {
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") std::remove((path_ + "/" + name).c_str());
      }
      closedir(dir);
    }
    rmdir(path_.c_str());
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
