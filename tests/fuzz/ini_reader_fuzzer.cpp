// The INI reader over arbitrary file bytes: lookups of the keys the load
// asks for, of a key's beginning, of sections named at the limit of the
// header buffer, and of null names.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/ini_reader.h"
#include "iodb/limits.h"
#include "tests/fuzz/support/scratch_file.h"

namespace {

// 197 characters: the longest section name whose header fits; 198: one more.
const std::string longest_section(pb::ini_header_bytes - 3, 'S');
const std::string too_long_section(pb::ini_header_bytes - 2, 'S');

struct Lookup {
  const char* section;
  const char* key;
  int32_t default_value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = pb::fuzz::Backslashed(pb::fuzz::WriteScratchFile("fuzz.ini", data, size));
  const Lookup lookups[] = {
      {"CONFIG", "SlaveNum", 0},        {"CONFIG", "OffLineDelay", 2000}, {"SLAVE1", "Slave_Type", 0},
      {"SLAVE2", "StartPort_No", 255},  {"S", "S", -1},                    {"", "", 7},
      {longest_section.c_str(), "Read_Area", 255}, {too_long_section.c_str(), "Read_Area", 255},
      {nullptr, "SlaveNum", 3},         {"CONFIG", nullptr, 4},
  };
  for (const Lookup& lookup : lookups) {
    int32_t value = pb::ReadIniInt(lookup.section, lookup.key, lookup.default_value, path.c_str());
    // A header that does not fit is never found, and null names never open the file.
    if ((lookup.section == too_long_section.c_str() || lookup.section == nullptr || lookup.key == nullptr) &&
        value != lookup.default_value)
      std::abort();
  }
  return 0;
}
