#include "config/ini_reader.h"

#include <cstdio>
#include <cstring>

#include "iodb/limits.h"
#include "platform/platform.h"

namespace pb {

namespace {

// Removes the line's last character when it is not a printable ASCII one
// (its line feed, usually). Only that one character: a blank or carriage
// return before it stays.
void TrimLastCharacter(char* line) {
  std::size_t length = std::strlen(line);
  if (length == 0) return;
  auto last = static_cast<unsigned char>(line[length - 1]);
  if (last < 0x21 || last > 0x7E) line[length - 1] = '\0';
}

bool Skipped(const char* line) { return line[0] == '\0' || line[0] == ';'; }

// True once the header line has been read; the file is then at the line after it.
bool FindSection(platform::TextFile* file, const char* header, char* line) {
  while (platform::ReadLine(file, line, ini_line_bytes)) {
    TrimLastCharacter(line);
    if (Skipped(line)) continue;
    if (std::strcmp(line, header) == 0) return true;
  }
  return false;
}

// A scan that converts nothing leaves the value as it was.
int32_t ScanValue(const char* text, int32_t value) {
  unsigned int hex = 0;
  if (std::sscanf(text, "0x%x", &hex) == 1) return static_cast<int32_t>(hex);
  if (std::sscanf(text, "0X%x", &hex) == 1) return static_cast<int32_t>(hex);
  int decimal = 0;
  if (std::sscanf(text, "%d", &decimal) == 1) return decimal;
  return value;
}

int32_t FindKey(platform::TextFile* file, const char* key, int32_t default_value, char* line) {
  while (platform::ReadLine(file, line, ini_line_bytes)) {
    TrimLastCharacter(line);
    if (Skipped(line)) continue;
    if (line[0] == '[') return default_value;
    const char* equals = std::strchr(line, '=');
    if (equals == nullptr || equals == line) continue;
    // The name part matches the key or the key's beginning; blanks belong to it.
    if (std::strncmp(key, line, static_cast<std::size_t>(equals - line)) != 0) continue;
    if (equals[1] == '\0') return default_value;
    return ScanValue(equals + 1, default_value);
  }
  return default_value;
}

}  // namespace

int32_t ReadIniInt(const char* section, const char* key, int32_t default_value, const char* path) {
  if (section == nullptr || key == nullptr) return default_value;
  platform::TextFile* file = platform::OpenTextFile(path);
  if (file == nullptr) return default_value;
  int32_t result = default_value;
  char header[ini_header_bytes];
  int header_length = std::snprintf(header, sizeof header, "[%s]", section);
  // A section name too long for the header is never found, rather than cut.
  if (header_length > 0 && static_cast<std::size_t>(header_length) < sizeof header) {
    char line[ini_line_bytes];
    if (FindSection(file, header, line)) result = FindKey(file, key, default_value, line);
  }
  platform::CloseTextFile(file);
  return result;
}

}  // namespace pb
