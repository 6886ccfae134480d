#include "tools/pbsim/plant/table_reader.h"

namespace pbsim::plant_reader {

namespace {

// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string TableReader::Nearest(const std::string& name, std::initializer_list<const char*> keys) {
  const char* best = nullptr;
  std::size_t best_distance = 3;  // two slips at most
  for (const char* key : keys) {
    const std::size_t d = EditDistance(name, key);
    if (d < best_distance) {
      best = key;
      best_distance = d;
    }
  }
  return best != nullptr ? std::string("; did you mean '") + best + "'?" : "";
}

// The tables of an array of tables ("[[name]]").
std::vector<const toml::table*> Tables(TableReader& root, const std::string& key) {
  std::vector<const toml::table*> tables;
  const toml::node* node = root.Node(key);
  if (node == nullptr) return tables;
  const toml::array* array = node->as_array();
  if (array == nullptr) Refuse(*node, "'" + key + "' must be written as [[" + key + "]] tables");
  for (const toml::node& element : *array) {
    const toml::table* table = element.as_table();
    if (table == nullptr) Refuse(element, "'" + key + "' must be written as [[" + key + "]] tables");
    tables.push_back(table);
  }
  return tables;
}

// A table that may be left out ("[name]"); null when it is.
const toml::table* OptionalTable(TableReader& root, const std::string& key) {
  const toml::node* node = root.Node(key);
  if (node == nullptr) return nullptr;
  if (!node->is_table()) Refuse(*node, "'" + key + "' must be a table");
  return node->as_table();
}

}  // namespace pbsim::plant_reader
