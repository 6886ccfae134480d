#include "config/number_scan.h"

namespace pb {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The digit's value in base, or -1 when it is not one.
int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// Magnitudes a base-10 number may reach, by sign; split into the part
// before the last digit and the last digit so that no 64-bit division is
// made at run time (the 32-bit board would call the compiler's helper).
constexpr uint64_t positive_limit = INT64_MAX;
constexpr uint64_t negative_limit = static_cast<uint64_t>(INT64_MAX) + 1;

}  // namespace

bool ScanInteger(const char* text, int base, uint64_t& value, const char*& end) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0) p += 2;

  const uint64_t limit = base == 16 ? UINT64_MAX : negative ? negative_limit : positive_limit;
  const uint64_t limit_before_last = base == 16 ? UINT64_MAX >> 4 : negative ? negative_limit / 10 : positive_limit / 10;
  const int limit_last = base == 16 ? 15 : negative ? static_cast<int>(negative_limit % 10)
                                                    : static_cast<int>(positive_limit % 10);
  const char* digits = p;
  uint64_t magnitude = 0;
  bool beyond = false;
  for (int digit; (digit = DigitValue(*p, base)) >= 0; ++p) {
    if (beyond) continue;
    if (magnitude > limit_before_last || (magnitude == limit_before_last && digit > limit_last)) {
      beyond = true;
      continue;
    }
    magnitude = (base == 16 ? magnitude << 4 : magnitude * 10) + static_cast<uint64_t>(digit);
  }
  if (p == digits) {
    end = text;
    return false;
  }
  end = p;
  // Beyond the limit the bit pattern of the limit itself: all ones, INT64_MAX or INT64_MIN.
  value = beyond ? limit : negative ? 0 - magnitude : magnitude;
  return true;
}

}  // namespace pb
