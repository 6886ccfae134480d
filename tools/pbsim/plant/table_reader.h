// The plant reader's way through a TOML document: each table's keys read
// by name and type, with the line and column of what it refuses, and any key
// it was not asked for refused.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/pbsim/plant/guarded_toml.h"
#include "tools/pbsim/plant/plant.h"

namespace pbsim::plant_reader {

struct Refusal {
  int line;
  int column;
  std::string message;
};

inline int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
inline int ColumnOf(const toml::node& node) { return static_cast<int>(node.source().begin.column); }

[[noreturn]] inline void Refuse(const toml::node& node, const std::string& message) {
  throw Refusal{LineOf(node), ColumnOf(node), message};
}

// Reads the keys of one table and refuses the ones it was not asked for.
class TableReader {
 public:
  TableReader(const toml::table& table, std::string what) : table_(table), what_(std::move(what)) {}

  int Line() const { return LineOf(table_); }
  const std::string& What() const { return what_; }
  bool Has(const std::string& key) const { return table_.contains(key); }

  const toml::node* Node(const std::string& key) {
    used_.insert(key);
    return table_.get(key);
  }

  std::optional<int64_t> Int(const std::string& key, int64_t min, int64_t max) {
    const toml::node* node = Node(key);
    if (node == nullptr) return std::nullopt;
    // Asked only of an integer: the conversion of a float such as 7e101 overflows.
    if (!node->is_integer()) Refuse(*node, what_ + ": '" + key + "' must be an integer");
    auto value = node->value<int64_t>();
    if (!value) Refuse(*node, what_ + ": '" + key + "' must be an integer");
    if (*value < min || *value > max)
      Refuse(*node, what_ + ": '" + key + "' is " + std::to_string(*value) + ", must be " + std::to_string(min) +
                        " to " + std::to_string(max));
    return value;
  }

  // An Int whose range fits an int.
  std::optional<int> SmallInt(const std::string& key, int min, int max) {
    auto value = Int(key, min, max);
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
  }

  int64_t RequiredInt(const std::string& key, int64_t min, int64_t max) {
    auto value = Int(key, min, max);
    if (!value) Missing(key);
    return *value;
  }

  std::optional<uint32_t> Ms(const std::string& key) {
    auto value = Int(key, 0, 0x7FFFFFFF);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
  }

  std::optional<double> Number(const std::string& key, double min, double max) {
    const toml::node* node = Node(key);
    if (node == nullptr) return std::nullopt;
    auto value = node->value<double>();
    if (!(node->is_integer() || node->is_floating_point()) || !value)
      Refuse(*node, what_ + ": '" + key + "' must be a number");
    // Written so that nan fails too.
    if (!(*value >= min && *value <= max))
      Refuse(*node, what_ + ": '" + key + "' must be " + Trim(min) + " to " + Trim(max));
    return value;
  }

  std::optional<bool> Bool(const std::string& key) {
    const toml::node* node = Node(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_boolean()) Refuse(*node, what_ + ": '" + key + "' must be true or false");
    return node->value<bool>();
  }

  std::optional<std::string> String(const std::string& key) {
    const toml::node* node = Node(key);
    if (node == nullptr) return std::nullopt;
    if (!node->is_string()) Refuse(*node, what_ + ": '" + key + "' must be a string");
    return node->value<std::string>();
  }

  // A string out of a fixed list.
  template <typename T>
  std::optional<T> Choice(const std::string& key, const std::vector<std::pair<std::string, T>>& choices) {
    auto text = String(key);
    if (!text) return std::nullopt;
    for (const auto& [name, value] : choices)
      if (name == *text) return value;
    std::string names;
    for (const auto& choice : choices) names += (names.empty() ? "" : ", ") + choice.first;
    Refuse(*table_.get(key), what_ + ": '" + key + "' is \"" + *text + "\", must be one of " + names);
  }

  PointRef Point(const std::string& key) {
    auto text = String(key);
    if (!text) Missing(key);
    auto ref = ParsePointRef(*text);
    if (!ref)
      Refuse(*table_.get(key), what_ + ": '" + key + "' is \"" + *text +
                                   "\", must be station.plate.kindN with kind ai, di, ao or do (e.g. \"1.0.ai3\")");
    return *ref;
  }

  // A plate status by name or number.
  std::optional<int> Status(const std::string& key) {
    const toml::node* node = Node(key);
    if (node == nullptr) return std::nullopt;
    if (node->is_integer()) return static_cast<int>(*Int(key, 0, 255));
    return *Choice<int>(key, {{"good", 0}, {"faulted", 0xE0}, {"unreadable", 1}});
  }

  [[noreturn]] void Missing(const std::string& key) const {
    throw Refusal{Line(), 0, what_ + ": '" + key + "' is missing"};
  }

  // Refuses, before anything else is read, a key that no table of this kind
  // takes: a misspelt key is named as such, not as the key it lacks.
  void Takes(std::initializer_list<const char*> keys) const {
    for (auto&& [key, node] : table_) {
      const std::string name(key.str());
      if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return name == k; }))
        throw Refusal{static_cast<int>(key.source().begin.line), static_cast<int>(key.source().begin.column),
                      what_ + ": unknown key '" + name + "'" + Nearest(name, keys)};
    }
  }

  // Keys that this kind of table does not take.
  void Finish() const {
    for (auto&& [key, node] : table_) {
      if (used_.count(std::string(key.str())) == 0)
        throw Refusal{static_cast<int>(key.source().begin.line), static_cast<int>(key.source().begin.column),
                      what_ + ": unknown key '" + std::string(key.str()) + "'"};
    }
  }

 private:
  // "; did you mean 'station'?" when one of keys is a slip of the pen away.
  static std::string Nearest(const std::string& name, std::initializer_list<const char*> keys);

  static std::string Trim(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }

  const toml::table& table_;
  std::string what_;
  std::set<std::string> used_;
};

// The tables of an array of tables ("[[name]]").
std::vector<const toml::table*> Tables(TableReader& root, const std::string& key);

// A table that may be left out ("[name]"); null when it is.
const toml::table* OptionalTable(TableReader& root, const std::string& key);

}  // namespace pbsim::plant_reader
