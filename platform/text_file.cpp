// ProfibusDrv.ini is read with the line ends of the target's text mode: a
// carriage return directly before a line feed is dropped as the file is read,
// whatever the platform's stdio does with it. The backend only opens the file.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/text_file_open.h"

namespace pb::platform {

namespace {

FILE* Stream(TextFile* file) { return reinterpret_cast<FILE*>(file); }

}  // namespace

TextFile* OpenTextFile(const char* path) {
  if (path == nullptr) return nullptr;
  return reinterpret_cast<TextFile*>(OpenNativeTextFile(path));
}

bool ReadLine(TextFile* file, char* buffer, int size) {
  if (file == nullptr || buffer == nullptr || size < 1) return false;
  FILE* stream = Stream(file);
  int count = 0;
  while (count < size - 1) {
    int c = std::fgetc(stream);
    if (c == EOF) break;
    if (c == '\r') {
      int next = std::fgetc(stream);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, stream);
    }
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[count] = '\0';
  if (std::ferror(stream)) return false;
  return count > 0;
}

void CloseTextFile(TextFile* file) {
  if (file != nullptr) std::fclose(Stream(file));
}

}  // namespace pb::platform
