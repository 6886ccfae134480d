#include "tools/pbsim/plant/table_reader.h"

namespace pbsim::plant_reader {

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
