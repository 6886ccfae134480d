// docs/host-interface.md and the header's function-pointer types against
// the code: the page documents every export and no other, the header has a
// PFN_ type of each export's own type, the record layouts on the page are
// the compiler's for this build's pointer width, and the page's examples of
// the query records are what the queries write for the tables they describe.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "tests/api/support/tables.h"

namespace pb::test {
namespace {

#define PB_EXPORT_HAS_ITS_TYPE(name) \
  static_assert(std::is_same_v<PFN_##name, decltype(&name)>, "PFN_" #name " is not the type of " #name);
PB_EXPORT_HAS_ITS_TYPE(InitIODB)
PB_EXPORT_HAS_ITS_TYPE(ReInitIODB)
PB_EXPORT_HAS_ITS_TYPE(GetAiAD)
PB_EXPORT_HAS_ITS_TYPE(GetDiAD)
PB_EXPORT_HAS_ITS_TYPE(SetAoAD)
PB_EXPORT_HAS_ITS_TYPE(SetDoAD)
PB_EXPORT_HAS_ITS_TYPE(GetAiFloat)
PB_EXPORT_HAS_ITS_TYPE(SetAoFloat)
PB_EXPORT_HAS_ITS_TYPE(GetSoe)
PB_EXPORT_HAS_ITS_TYPE(SetPlNo)
PB_EXPORT_HAS_ITS_TYPE(IOStationCheck)
PB_EXPORT_HAS_ITS_TYPE(SinglePlateRequest)
PB_EXPORT_HAS_ITS_TYPE(GetPlInfo)
PB_EXPORT_HAS_ITS_TYPE(CheckMain)
PB_EXPORT_HAS_ITS_TYPE(SwitchToXXXX)
PB_EXPORT_HAS_ITS_TYPE(WatchDog344)
PB_EXPORT_HAS_ITS_TYPE(TurnConfiglampOn)
PB_EXPORT_HAS_ITS_TYPE(TurnConfiglampOff)
PB_EXPORT_HAS_ITS_TYPE(PlatformUsePortDevice)
PB_EXPORT_HAS_ITS_TYPE(PlatformUseVirtualTime)
PB_EXPORT_HAS_ITS_TYPE(PlatformAdvance)
PB_EXPORT_HAS_ITS_TYPE(PlatformTickCount)
PB_EXPORT_HAS_ITS_TYPE(PlatformSetConfigDirectory)
PB_EXPORT_HAS_ITS_TYPE(PlatformWatchTicks)
#undef PB_EXPORT_HAS_ITS_TYPE

std::vector<std::string> Lines(const std::string& file) {
  std::ifstream in(std::string(PB_SOURCE_DIR) + "/" + file);
  EXPECT_TRUE(in) << "cannot read " << file;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::stringstream in(row.substr(1));
  for (std::string cell; std::getline(in, cell, '|');) {
    const std::size_t first = cell.find_first_not_of(' ');
    const std::size_t last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
  }
  return cells;
}

std::string Unquoted(const std::string& cell) {
  return cell.size() > 2 && cell.front() == '`' && cell.back() == '`' ? cell.substr(1, cell.size() - 2) : cell;
}

const std::vector<std::string>& Page() {
  static const std::vector<std::string> page = Lines("docs/host-interface.md");
  return page;
}

// The rows of the table that follows a marker line (or a heading), up to its end.
std::vector<std::vector<std::string>> TableAfter(const std::string& marker) {
  const std::vector<std::string>& page = Page();
  std::vector<std::vector<std::string>> rows;
  std::size_t i = 0;
  while (i < page.size() && page[i] != marker) ++i;
  EXPECT_LT(i, page.size()) << "no " << marker << " on the page";
  while (i < page.size() && page[i].rfind('|', 0) != 0) ++i;
  for (; i < page.size() && page[i].rfind('|', 0) == 0; ++i) {
    if (page[i].rfind("|---", 0) != 0) rows.push_back(Cells(page[i]));
  }
  return rows;
}

TEST(HostInterfaceDocTest, EveryExportIsDocumentedAndHasItsType) {
  std::set<std::string> exported;
  for (const std::string& name : Lines("tests/exported_names.txt"))
    if (!name.empty()) exported.insert(name);
  ASSERT_FALSE(exported.empty());

  std::set<std::string> documented;
  const auto rows = TableAfter("## Exports");
  ASSERT_FALSE(rows.empty());
  for (std::size_t r = 1; r < rows.size(); ++r) documented.insert(Unquoted(rows[r][0]));
  EXPECT_EQ(documented, exported);

  std::set<std::string> typed;
  const std::regex pointer_type(R"(\*\s*PFN_(\w+)\))");
  for (const std::string& line : Lines("api/ProfibusDrv.h")) {
    for (std::sregex_iterator at(line.begin(), line.end(), pointer_type), end; at != end; ++at)
      typed.insert((*at)[1]);
  }
  EXPECT_EQ(typed, exported);
}

struct Field {
  std::size_t offset, size;
};
#define PB_FIELD(record, name) {#name, Field{offsetof(record, name), sizeof(record::name)}}

// One build checks its own pointer width: the 32-bit presets the 32-bit
// columns, the 64-bit build the others.
void ExpectLayout(const std::string& record, std::map<std::string, Field> fields, std::size_t record_size) {
  SCOPED_TRACE(record);
  const bool wide = sizeof(void*) == 8;
  const auto rows = TableAfter("<!-- layout: " + record + " -->");
  ASSERT_GT(rows.size(), 1u);
  const std::vector<std::string>& titles = rows[0];
  int offset_column = -1, size_column = -1, field_column = -1;
  for (int c = 0; c < static_cast<int>(titles.size()); ++c) {
    const std::string& title = titles[c];
    if (title == "Offset" || title == (wide ? "Offset (64-bit)" : "Offset (32-bit)")) offset_column = c;
    if (title.rfind("Size", 0) == 0) size_column = c;
    if (title == "Field") field_column = c;
  }
  ASSERT_TRUE(offset_column >= 0 && size_column >= 0 && field_column >= 0);

  std::size_t next = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::string name = Unquoted(rows[r][field_column]);
    const std::string& size_cell = rows[r][size_column];
    // "4 / 8": the 32-bit and the 64-bit size.
    const std::size_t slash = size_cell.find('/');
    const std::string size_text = slash == std::string::npos ? size_cell
                                  : wide                      ? size_cell.substr(slash + 1)
                                                              : size_cell.substr(0, slash);
    const auto offset = std::strtoul(rows[r][offset_column].c_str(), nullptr, 10);
    const auto size = std::strtoul(size_text.c_str(), nullptr, 10);
    EXPECT_EQ(offset, next) << name << ": the rows leave a gap or overlap";
    next = offset + size;
    const auto field = fields.find(name);
    if (field == fields.end()) {
      ADD_FAILURE() << "the page names a field the record lacks: " << name;
      continue;
    }
    EXPECT_EQ(offset, field->second.offset) << name;
    EXPECT_EQ(size, field->second.size) << name;
    fields.erase(field);
  }
  EXPECT_EQ(next, record_size) << "the rows do not cover the record";
  for (const auto& [name, field] : fields) ADD_FAILURE() << "not on the page: " << name;
}

TEST(HostInterfaceDocTest, RecordLayouts) {
  ExpectLayout("IodbDescriptor",
               {PB_FIELD(IodbDescriptor, first_station), PB_FIELD(IodbDescriptor, last_station),
                PB_FIELD(IodbDescriptor, unused), PB_FIELD(IodbDescriptor, host_status),
                PB_FIELD(IodbDescriptor, reserved), PB_FIELD(IodbDescriptor, loaded),
                PB_FIELD(IodbDescriptor, reserved_23)},
               sizeof(IodbDescriptor));
  ExpectLayout("HostStatusBlock",
               {PB_FIELD(HostStatusBlock, hold), PB_FIELD(HostStatusBlock, reserved_1),
                PB_FIELD(HostStatusBlock, io_flags), PB_FIELD(HostStatusBlock, reserved_20),
                PB_FIELD(HostStatusBlock, online_mask_a), PB_FIELD(HostStatusBlock, online_mask_b),
                PB_FIELD(HostStatusBlock, reserved_28), PB_FIELD(HostStatusBlock, redundancy_mode),
                PB_FIELD(HostStatusBlock, fault_flags), PB_FIELD(HostStatusBlock, reserved_34),
                PB_FIELD(HostStatusBlock, heartbeat), PB_FIELD(HostStatusBlock, reserved_46)},
               sizeof(HostStatusBlock));
}
#undef PB_FIELD

// An example on the page: "<Export> -> <result>", then the bytes in hex.
struct Example {
  std::string call;
  unsigned long result = 0;
  std::vector<uint8_t> bytes;
};

Example ExampleOnPage(const std::string& name) {
  const std::vector<std::string>& page = Page();
  Example example;
  std::size_t i = 0;
  while (i < page.size() && page[i] != "<!-- example: " + name + " -->") ++i;
  EXPECT_LT(i + 2, page.size()) << "no example " << name << " on the page";
  if (i + 2 >= page.size()) return example;
  const std::string& first = page[i + 2];  // after the ```text fence
  const std::size_t arrow = first.find(" -> ");
  EXPECT_NE(arrow, std::string::npos) << first;
  example.call = first.substr(0, arrow);
  example.result = std::strtoul(first.c_str() + arrow + 4, nullptr, 10);
  for (i += 3; i < page.size() && page[i].rfind("```", 0) != 0; ++i) {
    std::stringstream hex(page[i]);
    for (std::string byte; hex >> byte;) example.bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  }
  return example;
}

class HostInterfaceExamplesTest : public TablesTest {
 protected:
  // Builds the tables the page describes, calls the query into a buffer of
  // zeros and compares result and bytes with the page's.
  void Check(const std::string& name, const std::string& call, const std::function<uint16_t(uint8_t*)>& query) {
    SCOPED_TRACE(name);
    const Example example = ExampleOnPage(name);
    EXPECT_EQ(example.call, call);
    std::vector<uint8_t> buffer(1105, 0);
    const uint16_t result = query(buffer.data());
    EXPECT_EQ(result, example.result);
    buffer.resize(example.bytes.size());
    EXPECT_EQ(buffer, example.bytes);
  }
};

TEST_F(HostInterfaceExamplesTest, IOStationCheck) {
  CcStation& station = AddStation(2, 0x1234);
  AddPlate(station, 1, 0x81, {1, 0, 0, 0});
  AddPlate(station, 3, 0x83, {1, 0, 0, 0}, plate_status_faulted);
  AddPlate(station, 17, 0x91, {1, 0, 0, 0}, 0x01);
  Check("IOStationCheck", "IOStationCheck", [](uint8_t* buffer) { return IOStationCheck(2, buffer); });
}

TEST_F(HostInterfaceExamplesTest, SinglePlateRequestOfAPlate) {
  PlateSlave& slave = AddPlateSlave(4, 0, {2, 12, 0, 8});
  slave.Ai[0].set(0x1234);
  slave.Ai[1].set(1);
  for (int on : {0, 3, 8}) slave.Di[on].set(1);
  slave.Do[7].set(1);
  Check("SinglePlateRequest plate", "SinglePlateRequest",
        [](uint8_t* buffer) { return SinglePlateRequest(4, 0, buffer); });
}

TEST_F(HostInterfaceExamplesTest, SinglePlateRequestOfTheDiagnosticHeader) {
  CcStation& station = AddStation(1, 0x1201);
  station.RequestCount.set(521);
  station.CycleTime.set(20);
  Check("SinglePlateRequest header", "SinglePlateRequest",
        [](uint8_t* buffer) { return SinglePlateRequest(1, 0, buffer); });
}

TEST_F(HostInterfaceExamplesTest, GetPlInfo) {
  AddStation(3, 0, 1);  // not reached
  CcStation& station = AddStation(6, 0x1234, 0, 5);
  AddPlate(station, 1, 0x81, {0, 0, 0, 0});
  AddPlate(station, 2, 0x82, {0, 0, 0, 0});
  Check("GetPlInfo", "GetPlInfo", [](uint8_t* buffer) { return GetPlInfo(buffer); });
}

}  // namespace
}  // namespace pb::test
