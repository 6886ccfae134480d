// Lookup of one integer in ProfibusDrv.ini.
#pragma once

#include <cstdint>

namespace pb {

// The value of key in [section] of the file at path (backslash separators), or
// default_value when the section, the key or the file is missing or the value
// does not convert. Opens, reads and closes the file on every call.
//
// The file format's rules: only the last character of a line is trimmed, and
// only when it is a blank, a control character or a byte above 0x7E; only the
// first [section] is searched, up to the next header; the first line whose
// name part equals the key or its beginning decides; the value is scanned as
// "0x%x", then "0X%x", then "%d".
int32_t ReadIniInt(const char* section, const char* key, int32_t default_value, const char* path);

// Where a lookup found its answer, counted in the file's lines from 1.
struct IniLookup {
  bool opened = false;   // the file could be opened
  int header_line = 0;   // the [section] header, 0 when the section was not found
  int key_line = 0;      // the line that decided, 0 when none did
  bool converted = false;  // that line's value text converted
};

// ReadIniInt, also telling where (nullptr: as ReadIniInt).
int32_t ReadIniInt(const char* section, const char* key, int32_t default_value, const char* path,
                   IniLookup* where);

}  // namespace pb
