// The one numeric conversion of the INI reader, the library's own: the C
// runtime of the board (Windows CE) has no 64-bit strtoll or strtoull.
#pragma once

#include <cstdint>

namespace pb {

// Converts text as strtoull (base 16) or strtoll (base 10) of the C library
// does in the "C" locale: white space skipped, an optional sign, for base 16
// an optional "0x" or "0X" before the first digit, digits up to the first
// that does not belong. A number beyond 64 bits gives what those functions
// give: base 16 all ones (whatever the sign), base 10 the largest or the
// smallest signed value. False, with nothing converted, when no digit is
// found; end then points at text. base is 10 or 16.
bool ScanInteger(const char* text, int base, uint64_t& value, const char*& end);

}  // namespace pb
