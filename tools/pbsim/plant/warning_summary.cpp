// Many warnings alike summed up: a plant with a thousand actions after its
// end warns a thousand times, and the first few say it all.
#include <cctype>
#include <map>

#include "tools/pbsim/plant/warnings.h"

namespace pbsim {

namespace {

// The warning's words with every number (and time) as "#".
std::string Shape(const Warning& w) {
  std::string shape = w.file + "|";
  bool in_number = false;
  for (char c : w.message) {
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (digit || (in_number && c == '.')) {
      if (!in_number) shape += '#';
      in_number = true;
      continue;
    }
    in_number = false;
    shape += c;
  }
  return shape;
}

}  // namespace

std::vector<std::string> WarningLines(const std::vector<Warning>& warnings) {
  std::map<std::string, std::size_t> alike;  // by shape: how many in all
  for (const Warning& w : warnings) ++alike[Shape(w)];
  std::map<std::string, std::size_t> seen;
  std::vector<std::string> lines;
  for (const Warning& w : warnings) {
    const std::string shape = Shape(w);
    const std::size_t n = ++seen[shape];
    const std::size_t all = alike[shape];
    if (all <= warnings_alike_max || n <= warnings_alike_shown) {
      lines.push_back(w.Text());
    } else if (n == warnings_alike_shown + 1) {
      const std::size_t more = all - warnings_alike_shown;
      lines.push_back(w.file + ": warning: " + std::to_string(more) + " more warnings like the " +
                      std::to_string(warnings_alike_shown) + " before, from line " + std::to_string(w.line) +
                      " on (--json lists them all)");
    }
  }
  return lines;
}

}  // namespace pbsim
