// The status queries' byte images over tables filled by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "tests/api/support/tables.h"

namespace pb::test {
namespace {

using Bytes = std::vector<uint8_t>;

// 8 header bytes, 128 words for each analog direction and 128 bits for each digital one: 8 + 2 *
// 256 + 2 * 16 = 552.
constexpr std::size_t plate_record_bytes_max = 552;
// One count byte, then 16 stations of 5 bytes plus 2 for each of 32 plates: 1 + 16 * (5 + 64) =
// 1105.
constexpr std::size_t pl_info_bytes_max = 1105;
constexpr std::size_t guard_bytes = 64;  // past the largest answer, never written
// Neither all zeros nor all ones, so a stray byte of 0x00 or 0xFF is noticed, and bits a query
// must keep can be recognised in a partly filled byte.
constexpr uint8_t prefill = 0xC3;

// The table-driven tests share one course: clear, build the world, apply the case's change, take
// the snapshot, call into a prefilled buffer, then compare the answer, the bytes behind it and the
// tables.
class QueriesTest : public TablesTest {};

// Entry p of an IOStationCheck buffer: type and status.
struct Entry {
  int index;
  uint8_t type, status;
};
// Sixteen pairs, with 0xFF in both bytes where no plate is reported. Entry {3, 0x83, 0xE0} fills
// bytes 6 and 7. The index must stay within 0 to 15.
Bytes StationCheckImage(std::initializer_list<Entry> entries) {
  Bytes image(32, 0xFF);
  for (const Entry& e : entries) {
    image[2 * e.index] = e.type;
    image[2 * e.index + 1] = e.status;
  }
  return image;
}

// Station 2 with plates 1, 3 and 17; plate slaves on 4 (no plate number)
// and 6; a plate slave under station 10 beside a station whose plate 0
// replaces it and the station entry; two stations covering 12; stations at
// 20 and 21, both online, so that both cover 21.
void BuildStationCheckWorld() {
  // With plate number 255 the slave makes station 4 count as found, result 32, yet leaves no entry
  // in the image.
  AddPlateSlave(4, 255, {1, 0, 0, 0});
  AddPlateSlave(6, 1, {1, 0, 0, 0});
  AddPlateSlave(6, 3, {1, 0, 0, 0}, 1);
  // Slaves are entered before stations, so plate 0 of the station at 10 overwrites this entry,
  // while index 4 below survives next to it.
  AddPlateSlave(10, 0, {1, 0, 0, 0});
  AddPlateSlave(10, 4, {1, 0, 0, 0});
  // The cases change stations by table position, so the order of the AddStation calls matters: 0
  // is station 2, 1 is station 10, and 2 and 3 are the two entries for 12.
  CcStation& s2 = AddStation(2, 0x1234);
  AddPlate(s2, 1, 0x81, {1, 0, 0, 0});
  AddPlate(s2, 3, 0x83, {1, 0, 0, 0}, plate_status_faulted);
  AddPlate(s2, 17, 0x91, {1, 0, 0, 0}, 0x01);
  AddPlate(AddStation(10, 0x2222), 0, 0x84, {1, 0, 0, 0});
  AddPlate(AddStation(12, 0x3333, 1), 5, 0x85, {1, 0, 0, 0});
  AddPlate(AddStation(12, 0x4444), 2, 0x82, {1, 0, 0, 0});
  CcStation& s20 = AddStation(20, 0x2020);
  AddPlate(s20, 3, 0xA3, {1, 0, 0, 0});
  AddPlate(s20, 17, 0xB1, {1, 0, 0, 0});  // index 1 under 21
  AddPlate(s20, 18, 0xB2, {1, 0, 0, 0});  // index 2 under 21
  CcStation& s21 = AddStation(21, 0x2121);
  // Index 2 under 21 is filled twice: plate 18 of s20 gives 0xB2, then this plate overwrites it
  // with 0xC2 and status 0x01.
  AddPlate(s21, 2, 0xC2, {1, 0, 0, 0}, 0x01);
  AddPlate(s21, 4, 0xC4, {1, 0, 0, 0});
}

// Result 32 means found, 0 that nothing usable serves the number, 1 that a station is not
// configured. The buffer is filled in all three cases, so the image is compared whatever the
// result. Plate slaves appear as type 0x89, and a station under its StartPort as 0x85 at index 0
// unless its own plate 0 takes that place.
TEST_F(QueriesTest, IOStationCheck) {
  struct Case {
    const char* name;
    // Runs after the world is built; nullptr leaves the world as it is.
    void (*change)();
    uint16_t station;
    uint16_t result;
    Bytes image;
  };
  const Case cases[] = {
      {"nothing serves the number", nullptr, 14, 0, StationCheckImage({})},
      {"plate slave without a plate number", nullptr, 4, 32, StationCheckImage({})},
      {"plate slave, bus down", [] { Db().BusOffline.set(1); }, 4, 0, StationCheckImage({})},
      {"plate slaves: good only", nullptr, 6, 32, StationCheckImage({{1, 0x89, 0}})},
      {"station under StartPort", nullptr, 2, 32,
       StationCheckImage({{0, 0x85, 0}, {1, 0x81, 0}, {3, 0x83, 0xE0}})},
      {"station under StartPort + 1", nullptr, 3, 32, StationCheckImage({{1, 0x91, 0x01}})},
      {"offline station", [] { Db().CcStations[0].Offline.set(1); }, 2, 0, StationCheckImage({})},
      {"station not configured", [] { Db().CcStations[0].StationId.set(0); }, 2, 1, StationCheckImage({})},
      {"start-up state: Offline is tested before StationId",
       [] {
         Db().CcStations[0].Offline.set(1);
         Db().CcStations[0].StationId.set(0);
       },
       2, 0, StationCheckImage({})},
      {"both covering stations report, the later one wins", nullptr, 21, 32,
       StationCheckImage({{0, 0x85, 0}, {1, 0xB1, 0}, {2, 0xC2, 0x01}, {4, 0xC4, 0}})},
      {"only the station covering 20", nullptr, 20, 32, StationCheckImage({{0, 0x85, 0}, {3, 0xA3, 0}})},
      {"plate 0 replaces the station entry and the slave", nullptr, 10, 32,
       StationCheckImage({{0, 0x84, 0}, {4, 0x89, 0}})},
      {"plate slaves gone with the bus, the station stays", [] { Db().BusOffline.set(1); }, 10, 32,
       StationCheckImage({{0, 0x84, 0}})},
      {"covered, no plate lands: found", nullptr, 11, 32, StationCheckImage({})},
      {"offline station passed over for the next", nullptr, 12, 32,
       StationCheckImage({{0, 0x85, 0}, {2, 0x82, 0}})},
      {"unconfigured station after an offline one",
       [] { Db().CcStations[3].StationId.set(0); }, 12, 1, StationCheckImage({})},
      {"unconfigured station after a plate slave", [] { Db().CcStations[1].StationId.set(0); }, 10, 1,
       StationCheckImage({{0, 0x89, 0}, {4, 0x89, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, because a change such as an offline station would otherwise carry
    // over to the next.
    Clear();
    BuildStationCheckWorld();
    if (c.change != nullptr) c.change();
    const DbSnapshot before;
    // The call is given no length, so only the guard bytes can show that it wrote past its 32.
    Bytes buffer(32 + guard_bytes, prefill);
    EXPECT_EQ(IOStationCheck(c.station, buffer.data()), c.result);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 32), c.image);
    EXPECT_EQ(Bytes(buffer.begin() + 32, buffer.end()), Bytes(guard_bytes, prefill));
    before.ExpectOnlyChanged();
  }
}

// The plate slave of the 15-byte record (station 6, plate 1), a station at
// 2 with a faulted plate 3 and an unreadable plate 17, and a plate slave
// with a bad status.
void BuildPlateRequestWorld() {
  PlateSlave& slave = AddPlateSlave(6, 1, {2, 12, 0, 8});
  // Analog words go out low byte first: 0x1122 becomes 0x22, 0x11.
  slave.Ai[0].set(0x1122);
  slave.Ai[1].set(0x3344);
  // Any non-zero value packs as 1, lowest bit first. The first eight give bits 0, 2, 3 and 7,
  // 0x8D. The last four give bits 1 and 3, 0x0A, and the upper half of that byte keeps the
  // prefill's 0xC, which makes 0xCA.
  const int32_t inputs[12] = {1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 0, 5};
  for (int c = 0; c < 12; ++c) slave.Di[c].set(inputs[c]);
  // Both 7 and -1 count as set: bits 1, 4 and 6 give 0x52.
  const int32_t outputs[8] = {0, 7, 0, 0, 1, 0, -1, 0};
  for (int c = 0; c < 8; ++c) slave.Do[c].set(outputs[c]);
  slave.Ao[0].set(0xBAD);  // beyond AoNum 0

  AddPlateSlave(6, 3, {1, 0, 0, 0}, 1).Ai[0].set(0xBAD);

  CcStation& station = AddStation(2, 0x1234);
  station.RequestCount.set(0x0102);
  station.CycleTime.set(0x000A);
  // Only the low half is reported, as 0x78, 0x56. The 0x7FFF above it must not appear in the bytes
  // that follow, which are expected to be 0.
  Db().DebugWord.set(0x7FFF5678);
  StationPlate& faulted = AddPlate(station, 3, 0x83, {1, 0, 1, 0}, plate_status_faulted);
  faulted.Ai[0].set(0xA0A1);
  faulted.Ao[0].set(0xB0B1);
  StationPlate& upper = AddPlate(station, 17, 0x91, {0, 16, 0, 0}, 0x01);
  // Sixteen points fill two whole bytes, 0x00 and 0xFF, so here nothing of the prefill remains.
  for (int c = 0; c < 16; ++c) upper.Di[c].set(c >= 8 ? 1 : 0);
  // Every count beyond the 128 a record can carry.
  StationPlate& huge = AddPlate(station, 4, 0x84, {255, 255, 255, 255});
  huge.Ai[0].set(0x0201);

  // Stations at 20 and 21: the first covers 21 as its second number and
  // decides there, although it has no plate 19.
  AddPlate(AddStation(20, 0x2020), 16, 0xA0, {1, 0, 0, 0}).Ai[0].set(0x1616);
  // Holds 0xBAD because it must never be reported: 21 is decided by the entry for 20, which
  // answers plate 0 with its plate 16 and has nothing for plate 3.
  AddPlate(AddStation(21, 0x2121), 3, 0xB3, {1, 0, 0, 0}).Ai[0].set(0xBAD);
}

Bytes Record(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

// A record has eight header bytes, starting with type, status and the four counts, and then the
// values. The diagnostic header is a record of 6 words, 8 + 12 = 20 bytes, and is given even for
// an offline station. Unlike in IOStationCheck, a plate slave still answers while the bus is down,
// and a number covered by two stations is decided by the first alone.
TEST_F(QueriesTest, SinglePlateRequest) {
  struct Case {
    const char* name;
    void (*change)();
    uint16_t station, plate;
    uint16_t result;
    Bytes start;  // the record's first bytes; with results 0 and 1 nothing is written
  };
  const Case cases[] = {
      {"plate slave, partial byte keeps the buffer's bits", nullptr, 6, 1, 15,
       Record({0x89, 0, 2, 12, 0, 8, 0, 0, 0x22, 0x11, 0x44, 0x33, 0x8D, 0xCA, 0x52})},
      {"plate slave while the bus is down", [] { Db().BusOffline.set(1); }, 6, 1, 15,
       Record({0x89, 0, 2, 12, 0, 8, 0, 0, 0x22, 0x11, 0x44, 0x33, 0x8D, 0xCA, 0x52})},
      {"plate slave with a bad status", nullptr, 6, 3, 0, {}},
      {"station diagnostic header", nullptr, 2, 0, 20,
       Record({0x40, 0, 6, 0, 0, 0, 0, 0, 0x34, 0x12, 0x02, 0x01, 0x78, 0x56, 0, 0, 0, 0, 0x0A, 0})},
      {"diagnostic header of a station not reached",
       [] {
         Db().CcStations[0].Offline.set(1);
         Db().CcStations[0].StationId.set(0);
       },
       2, 0, 20, Record({0x40, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0x78, 0x56, 0, 0, 0, 0, 0x0A, 0})},
      {"plate of a station not reached", [] { Db().CcStations[0].Offline.set(1); }, 2, 3, 0, {}},
      {"station not configured", [] { Db().CcStations[0].StationId.set(0); }, 2, 3, 1, {}},
      {"start-up state: Offline is tested before StationId",
       [] {
         Db().CcStations[0].Offline.set(1);
         Db().CcStations[0].StationId.set(0);
       },
       2, 1, 0, {}},
      {"the covering station decides, with no such plate", nullptr, 21, 3, 0, {}},
      {"the covering station's plate before the next station's header", nullptr, 21, 0, 10,
       Record({0xA0, 0, 1, 0, 0, 0, 0, 0, 0x16, 0x16})},
      {"faulted plate reported", nullptr, 2, 3, 12, Record({0x83, 0xE0, 1, 0, 1, 0, 0, 0, 0xA1, 0xA0, 0xB1, 0xB0})},
      {"unreadable plate under StartPort + 1", nullptr, 3, 1, 10,
       Record({0x91, 0x01, 0, 16, 0, 0, 0, 0, 0x00, 0xFF})},
      {"no diagnostic header under StartPort + 1", nullptr, 3, 0, 0, {}},
      {"no plate with the index", nullptr, 2, 7, 0, {}},
      {"counts held to 128", nullptr, 2, 4, plate_record_bytes_max, Record({0x84, 0, 128, 128, 128, 128, 0, 0, 1, 2})},
      {"nothing at all", nullptr, 9, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    BuildPlateRequestWorld();
    if (c.change != nullptr) c.change();
    const DbSnapshot before;
    Bytes buffer(plate_record_bytes_max + guard_bytes, prefill);
    const uint16_t result = SinglePlateRequest(c.station, c.plate, buffer.data());
    // The result is used below as an offset into the buffer, so a wrong one has to end the test
    // here.
    ASSERT_EQ(result, c.result);
    // start may be shorter than the record: the case held to 128 lists 10 of its 552 bytes.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.start.size()), c.start);
    // Results 0 and 1 are codes, not lengths, so after them the whole buffer must still hold the
    // prefill.
    const std::size_t written = result > 1 ? result : 0;
    EXPECT_EQ(Bytes(buffer.begin() + written, buffer.end()), Bytes(buffer.size() - written, prefill));
    before.ExpectOnlyChanged();
  }
}

// The answer opens with the station count. An offline station takes 2 bytes, 0xFF and its
// StartPort. An online one takes 5, with the id low byte first and the plate count last, then 2
// for each plate. The second case is 1 + 2 + 5 + 2 * 2 = 12 bytes.
TEST_F(QueriesTest, GetPlInfo) {
  struct Case {
    const char* name;
    void (*build)();
    Bytes image;
  };
  const Case cases[] = {
      {"no stations", [] {}, Record({0})},
      {"offline station, then an online one",
       [] {
         AddStation(3, 0, 1);
         CcStation& station = AddStation(6, 0x1234, 0, 5);
         AddPlate(station, 1, 0x81, {});
         AddPlate(station, 2, 0x82, {});
       },
       Record({0x02, 0xFF, 0x03, 0x05, 0x06, 0x34, 0x12, 0x02, 0x01, 0x81, 0x02, 0x82})},
      {"online station not yet configured",
       [] { AddStation(8, 0, 0, 9); }, Record({0x01, 0x09, 0x08, 0x00, 0x00, 0x00})},
      {"plate count beyond the table",
       [] {
         CcStation& station = AddStation(1, 0x0101, 0, 2);
         for (int j = 0; j < station_plates_max; ++j) {
           AddPlate(station, static_cast<uint16_t>(j), static_cast<uint8_t>(0x80 + j), {});
         }
         // Set after the plates are in. The count byte must come out as 32, the table size, and
         // not as the low byte of this value, 0xFF.
         station.PlateCount.set(0xFFFF);
       },
       [] {
         Bytes image{0x01, 0x02, 0x01, 0x01, 0x01, 32};
         for (int j = 0; j < station_plates_max; ++j) {
           image.push_back(static_cast<uint8_t>(j));
           image.push_back(static_cast<uint8_t>(0x80 + j));
         }
         return image;
       }()},
      {"station count beyond the table",
       [] {
         // All offline, so the answer stays short: 1 + 16 * 2 = 33 bytes.
         for (int i = 0; i < cc_stations_max; ++i) AddStation(static_cast<uint8_t>(i), 0, 1);
         // The answer must say 16; a plain cut of 1000 to one byte would give 232.
         Db().CcStationCount.set(1000);
       },
       [] {
         Bytes image{16};
         for (int i = 0; i < cc_stations_max; ++i) {
           image.push_back(0xFF);
           image.push_back(static_cast<uint8_t>(i));
         }
         return image;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    c.build();
    const DbSnapshot before;
    Bytes buffer(pl_info_bytes_max + guard_bytes, prefill);
    const uint16_t result = GetPlInfo(buffer.data());
    // Stops the test on a wrong length, which the ranges below would otherwise use as an offset.
    ASSERT_EQ(result, c.image.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + result), c.image);
    EXPECT_EQ(Bytes(buffer.begin() + result, buffer.end()), Bytes(buffer.size() - result, prefill));
    before.ExpectOnlyChanged();
  }
}

// Sixteen stations of 32 plates fill the largest buffer exactly.
TEST_F(QueriesTest, GetPlInfoLargest) {
  // All online with 32 plates each, the longest form a station can take. StartPort goes up in
  // twos, as each station covers two numbers.
  for (int i = 0; i < cc_stations_max; ++i) {
    CcStation& station = AddStation(static_cast<uint8_t>(2 * i), 0x1000);
    for (int j = 0; j < station_plates_max; ++j) AddPlate(station, static_cast<uint16_t>(j), 0x81, {});
  }
  Bytes buffer(pl_info_bytes_max + guard_bytes, prefill);
  EXPECT_EQ(GetPlInfo(buffer.data()), pl_info_bytes_max);
  EXPECT_EQ(Bytes(buffer.begin() + pl_info_bytes_max, buffer.end()), Bytes(guard_bytes, prefill));
}

}  // namespace
}  // namespace pb::test
