// docs/configuration.md against the configuration load: the keys the load
// reads, as its observer hears them, are exactly the keys the page's tables
// document, each under its section or kind of slave, with the load's default.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration_load.h"
#include "config/load_observer.h"
#include "iodb/iodb.h"
#include "tests/config/support/temp_dir.h"

namespace pb {
namespace {

// (where the key belongs, key) -> default. Where: "CONFIG", "SLAVEn" (the
// key every section begins with), "CC station" or "plate slave".
using Keys = std::map<std::pair<std::string, std::string>, int32_t>;

class KeysRead final : public LoadObserver {
 public:
  void KeyRead(const char* section, const char* key, int32_t default_value, int32_t value,
               const IniLookup&) override {
    std::string where;
    if (std::string(section) == "CONFIG") {
      where = "CONFIG";
    } else if (std::string(key) == "Slave_Type") {
      where = "SLAVEn";
      station_ = value == 0;
    } else {
      where = station_ ? "CC station" : "plate slave";
    }
    keys.emplace(std::make_pair(where, std::string(key)), default_value);
  }
  void ConfigLoaded(const LoadedConfig&) override {}
  void SlaveLoaded(int32_t, const LoadedSlave&) override { ++loaded; }
  void Refused(int32_t, const char* key, LoadRefusal) override {
    ADD_FAILURE() << "the load refused the file at " << (key != nullptr ? key : "a section");
  }

  Keys keys;
  int loaded = 0;

 private:
  bool station_ = false;
};

// The tables' rows: a first cell "Key" under a heading that names where the
// key belongs; the third cell is the default.
Keys DocumentedKeys(const std::string& page) {
  std::ifstream in(page);
  EXPECT_TRUE(in) << "cannot read " << page;
  Keys keys;
  std::string where;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0) {
      if (line.find("[CONFIG]") != std::string::npos) {
        where = "CONFIG";
      } else if (line.find("[SLAVEn]") != std::string::npos) {
        where = "SLAVEn";
      } else if (line.find("CC station") != std::string::npos) {
        where = "CC station";
      } else if (line.find("Plate slave") != std::string::npos) {
        where = "plate slave";
      } else {
        where.clear();
      }
      continue;
    }
    if (line.rfind("| \"", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    EXPECT_GE(cells.size(), 5u) << line;
    EXPECT_FALSE(where.empty()) << "a key outside the sections' tables: " << line;
    if (cells.size() < 5 || where.empty()) continue;
    const std::size_t open = cells[0].find('"');
    const std::size_t close = cells[0].find('"', open + 1);
    const std::string key = cells[0].substr(open + 1, close - open - 1);
    char* end = nullptr;
    const long default_value = std::strtol(cells[2].c_str(), &end, 0);
    EXPECT_NE(end, cells[2].c_str()) << "no default for " << key;
    EXPECT_TRUE(keys.emplace(std::make_pair(where, key), static_cast<int32_t>(default_value)).second)
        << key << " documented twice under " << where;
  }
  return keys;
}

std::string Describe(const Keys& keys) {
  std::string text;
  for (const auto& [at, default_value] : keys)
    text += "  " + at.first + ": \"" + at.second + "\" default " + std::to_string(default_value) + "\n";
  return text;
}

TEST(ConfigurationDocTest, EveryKeyTheLoadReadsIsDocumentedAndNoOther) {
  // A CC station and a plate slave, each section complete, so that the load
  // reads every key of both kinds.
  test::TempDir dir;
  const std::string ini = dir.Write("ProfibusDrv.ini",
                                    "[CONFIG]\nSlaveNum=2\ndebug=1\n"
                                    "[SLAVE1]\nSlave_Type=0\nCC_No=1\nStartPort_No=1\n"
                                    "[SLAVE2]\nSlave_Type=1\nStartPort_No=4\nPlate_No=0\n");
  auto db = std::make_unique<Iodb>();
  KeysRead read;
  ASSERT_EQ(LayOutConfiguration(ini.c_str(), 1, 15, *db, read), load_succeeded);
  ASSERT_EQ(read.loaded, 2);

  const Keys documented = DocumentedKeys(std::string(PB_SOURCE_DIR) + "/docs/configuration.md");
  EXPECT_TRUE(documented == read.keys) << "documented:\n" << Describe(documented) << "read by the load:\n"
                                       << Describe(read.keys);
}

}  // namespace
}  // namespace pb
