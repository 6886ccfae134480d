#include "config/bounded_text.h"

namespace pb {

BoundedText::BoundedText(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {
  if (buffer_ == nullptr || size_ == 0) {
    fits_ = false;
    return;
  }
  buffer_[0] = '\0';
}

BoundedText& BoundedText::Add(const char* text) {
  if (!fits_ || text == nullptr) return *this;
  for (; *text != '\0'; ++text) {
    if (length_ + 1 >= size_) {
      fits_ = false;
      break;
    }
    buffer_[length_++] = *text;
  }
  buffer_[length_] = '\0';
  return *this;
}

BoundedText& BoundedText::AddDecimal(int32_t value) {
  // Digits from the last, in unsigned arithmetic so that INT32_MIN has its magnitude.
  char digits[12];
  int count = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char text[13];
  int length = 0;
  if (value < 0) text[length++] = '-';
  while (count > 0) text[length++] = digits[--count];
  text[length] = '\0';
  return Add(text);
}

}  // namespace pb
