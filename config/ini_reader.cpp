#include "config/ini_reader.h"

#include <cstring>

#include "config/bounded_text.h"
#include "config/number_scan.h"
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

// Reads of at most 1023 characters, with the number of the file line that
// each began in: a longer line takes several reads, all in the same line.
struct Lines {
  platform::TextFile* file;
  int number = 0;
  bool at_line_start = true;

  bool Read(char* line) {
    if (!platform::ReadLine(file, line, ini_line_bytes)) return false;
    if (at_line_start) ++number;
    const std::size_t length = std::strlen(line);
    at_line_start = length > 0 && line[length - 1] == '\n';
    return true;
  }
};

// True once the header line has been read; the file is then at the line after it.
bool FindSection(Lines& file, const char* header, char* line) {
  while (file.Read(line)) {
    TrimLastCharacter(line);
    if (Skipped(line)) continue;
    if (std::strcmp(line, header) == 0) return true;
  }
  return false;
}

// One "%x" or "%d" conversion as formatted input makes it: leading white
// space skipped, an optional sign, digits up to the first that does not fit.
// The number fills 32 bits; a text too long for them keeps its low 32 bits
// of the 64-bit conversion (eight hexadecimal digits F give -1), a defined
// result where scanning into an int would not be.
bool ScanNumber(const char* text, int base, int32_t& value) {
  uint64_t converted = 0;
  const char* end = nullptr;
  if (!ScanInteger(text, base, converted, end)) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(converted));
  return true;
}

// "0x%x", then "0X%x", then "%d": the literal characters must match with no
// blank skipped before them. A scan that converts nothing leaves the value
// as it was.
int32_t ScanValue(const char* text, int32_t value, bool& converted) {
  converted = true;
  if (std::strncmp(text, "0x", 2) == 0 && ScanNumber(text + 2, 16, value)) return value;
  if (std::strncmp(text, "0X", 2) == 0 && ScanNumber(text + 2, 16, value)) return value;
  converted = ScanNumber(text, 10, value);
  return value;
}

int32_t FindKey(Lines& file, const char* key, int32_t default_value, char* line, IniLookup& where) {
  while (file.Read(line)) {
    TrimLastCharacter(line);
    if (Skipped(line)) continue;
    if (line[0] == '[') return default_value;
    const char* equals = std::strchr(line, '=');
    if (equals == nullptr || equals == line) continue;
    // The name part matches the key or the key's beginning; blanks belong to it.
    if (std::strncmp(key, line, static_cast<std::size_t>(equals - line)) != 0) continue;
    where.key_line = file.number;
    if (equals[1] == '\0') return default_value;
    return ScanValue(equals + 1, default_value, where.converted);
  }
  return default_value;
}

}  // namespace

int32_t ReadIniInt(const char* section, const char* key, int32_t default_value, const char* path) {
  return ReadIniInt(section, key, default_value, path, nullptr);
}

int32_t ReadIniInt(const char* section, const char* key, int32_t default_value, const char* path,
                   IniLookup* where) {
  IniLookup unused;
  IniLookup& found = where != nullptr ? *where : unused;
  found = IniLookup{};
  if (section == nullptr || key == nullptr) return default_value;
  platform::TextFile* file = platform::OpenTextFile(path);
  if (file == nullptr) return default_value;
  found.opened = true;
  int32_t result = default_value;
  char header[ini_header_bytes];
  // A section name too long for the header is never found, rather than cut.
  if (BoundedText(header, sizeof header).Add("[").Add(section).Add("]").Fits()) {
    char line[ini_line_bytes];
    Lines lines{file};
    if (FindSection(lines, header, line)) {
      found.header_line = lines.number;
      result = FindKey(lines, key, default_value, line, found);
    }
  }
  platform::CloseTextFile(file);
  return result;
}

}  // namespace pb
