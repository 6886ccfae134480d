// Text put together in a buffer of fixed size, the library's own: names of
// sections and the INI path. Nothing is written past the buffer; a part
// that does not fit marks the text cut, so that no caller uses a cut name,
// which could name another section or file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pb {

class BoundedText {
 public:
  // size >= 1; the buffer holds the empty text at once.
  BoundedText(char* buffer, std::size_t size);
  BoundedText& Add(const char* text);
  BoundedText& AddDecimal(int32_t value);
  // True while every part has fitted, terminator included.
  bool Fits() const { return fits_; }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t length_ = 0;
  bool fits_ = true;
};

}  // namespace pb
