// The configuration, input and output blocks: parsing, unpacking, packing,
// and the transfers over a fake station in virtual time.
#include "station/register_map.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/ProfibusDrv.h"
#include "station/link.h"
#include "tests/station/support/fake_link.h"

namespace pb {
namespace {

using test::ConfigBlock;
using test::PackedPlates;
using test::PlateDescriptor;

constexpr uint16_t identity = 0x4A21;

// Tables only: ParseStationConfig, the unpackers and packers on a station
// record filled by hand.
class Blocks : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetIodbForTest();
    test::SetUpStation(station, 5, 100, 200);
  }
  // The block as a read of old_count plates would leave it.
  void Parse(const std::vector<uint16_t>& registers, uint16_t old_count) {
    station.PlateCount.set(old_count);
    test::LoadReceiveBuffer(station, registers);
    ParseStationConfig(station);
  }
  CcStation& station = Db().CcStations[0];
};

TEST_F(Blocks, StationWithoutPlatesIsConfiguredWithThreeRegisterBlocks) {
  Parse({identity, 0, identity}, 0);
  EXPECT_EQ(station.StationId.get(), identity);
  EXPECT_EQ(station.PlateCount.get(), 0);
  EXPECT_EQ(station.InputRegisterCount, 3);
  EXPECT_EQ(station.OutputRegisterCount, 3);
}

TEST_F(Blocks, DescriptorsBecomePlatesAndRegisterMaps) {
  std::vector<PlateDescriptor> plates = {
      {.plate_no = 3, .type = 0x05, .status = 0, .di_words = 2, .ai_count = 8, .do_words = 1, .ao_count = 4,
       .ai_offset = 0, .di_offset = 1, .ao_offset = 0, .do_offset = 0},
      {.plate_no = 17, .type = 0x91, .status = 0xE0, .di_words = 1, .ai_count = 2, .do_words = 0, .ao_count = 1,
       .ai_offset = 8, .di_offset = 0, .ao_offset = 4, .do_offset = 0},
  };
  Parse(ConfigBlock(identity, plates), 2);
  ASSERT_EQ(station.StationId.get(), identity);
  EXPECT_EQ(station.PlateCount.get(), 2);
  EXPECT_EQ(station.InputRegisterCount, 3 + 8 + 2 + 2 + 1);
  EXPECT_EQ(station.OutputRegisterCount, 3 + 4 + 1 + 1);
  struct Expected {
    uint8_t type, status, di, ai, dout, ao;
    uint16_t plate_no, ai_register, di_register, ao_register, do_register;
  } expected[] = {
      {0x85, 0, 32, 8, 16, 4, 3, 2, 1 + 2 + 10, 640 + 2, 640 + 2 + 5},
      {0x91, 0xE0, 16, 2, 0, 1, 17, 8 + 2, 0 + 2 + 10, 640 + 4 + 2, 640 + 2 + 5},
  };
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    const StationPlate& p = station.Plates[j];
    EXPECT_EQ(p.Type.get(), expected[j].type);
    EXPECT_EQ(p.Status.get(), expected[j].status);
    EXPECT_EQ(p.DiCount.get(), expected[j].di);
    EXPECT_EQ(p.AiCount.get(), expected[j].ai);
    EXPECT_EQ(p.DoCount.get(), expected[j].dout);
    EXPECT_EQ(p.AoCount.get(), expected[j].ao);
    EXPECT_EQ(p.PlateNo.get(), expected[j].plate_no);
    EXPECT_EQ(p.AiRegister.get(), expected[j].ai_register);
    EXPECT_EQ(p.DiRegister.get(), expected[j].di_register);
    EXPECT_EQ(p.AoRegister.get(), expected[j].ao_register);
    EXPECT_EQ(p.DoRegister.get(), expected[j].do_register);
  }
}

// A new configuration moves plates: until the next input block is unpacked
// each plate answers with its own last inputs (a plate new to the list with
// 0), never with those of the plate that sat at its position before.
TEST_F(Blocks, InputsFollowThePlateIntoANewConfiguration) {
  const PlateDescriptor plate_1{.plate_no = 1, .di_words = 1, .ai_count = 2};
  const PlateDescriptor plate_2{.plate_no = 2, .di_words = 1, .ai_count = 2};
  const PlateDescriptor plate_3{.plate_no = 3, .di_words = 1, .ai_count = 2};
  Parse(ConfigBlock(identity, PackedPlates({plate_1, plate_2})), 2);
  ASSERT_EQ(station.StationId.get(), identity);
  station.Plates[0].Ai[1].set(0x1111);
  station.Plates[0].Di[5].set(1);
  station.Plates[1].Ai[1].set(0x2222);
  station.Plates[1].Di[7].set(1);

  station.StationId.set(0);  // unconfigured, as the station thread leaves it
  Parse(ConfigBlock(identity, PackedPlates({plate_2, plate_3})), 2);
  ASSERT_EQ(station.StationId.get(), identity);
  EXPECT_EQ(station.Plates[0].PlateNo.get(), 2);
  EXPECT_EQ(station.Plates[0].Ai[1].get(), 0x2222);
  EXPECT_EQ(station.Plates[0].Di[7].get(), 1);
  EXPECT_EQ(station.Plates[0].Di[5].get(), 0);
  EXPECT_EQ(station.Plates[1].PlateNo.get(), 3);
  EXPECT_EQ(station.Plates[1].Ai[1].get(), 0);
  EXPECT_EQ(station.Plates[1].Di[7].get(), 0);
}

TEST_F(Blocks, PlateCountComesFromTheLowByteOnly) {
  std::vector<uint16_t> block = ConfigBlock(identity, PackedPlates(std::vector<PlateDescriptor>(5, {.ai_count = 1})));
  block[1] = 0x0105;
  Parse(block, 5);
  EXPECT_EQ(station.StationId.get(), identity);
  EXPECT_EQ(station.PlateCount.get(), 5);
}

TEST_F(Blocks, IgnoredBlocksChangeNothing) {
  struct Case {
    const char* name;
    uint16_t identity_word, count_word;
  } cases[] = {{"33 plates", identity, 0x0021}, {"identity 0", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    station.InputRegisterCount = 77;
    station.OutputRegisterCount = 66;
    Parse({c.identity_word, c.count_word, c.identity_word}, 7);
    EXPECT_EQ(station.StationId.get(), 0);
    EXPECT_EQ(station.PlateCount.get(), 7);
    EXPECT_EQ(station.InputRegisterCount, 77);
    EXPECT_EQ(station.OutputRegisterCount, 66);
  }
}

TEST_F(Blocks, UnacceptedBlocksLeaveTheNewCountAndThreeRegisters) {
  std::vector<uint16_t> five = ConfigBlock(identity, PackedPlates(std::vector<PlateDescriptor>(5, {.ai_count = 2})));
  std::vector<uint16_t> wrong_closing = five;
  wrong_closing.back() = static_cast<uint16_t>(identity ^ 0x0100);
  struct Case {
    const char* name;
    std::vector<uint16_t> registers;
    uint16_t old_count;
  } cases[] = {
      {"read too short for the count", {identity, 5, identity}, 0},
      {"fewer registers than the block", std::vector<uint16_t>(five.begin(), five.begin() + 42), 5},
      {"closing word differs in its high byte", wrong_closing, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    station.InputRegisterCount = 77;
    Parse(c.registers, c.old_count);
    EXPECT_EQ(station.StationId.get(), 0);
    EXPECT_EQ(station.PlateCount.get(), 5);
    EXPECT_EQ(station.InputRegisterCount, 3);
    EXPECT_EQ(station.OutputRegisterCount, 3);
  }
}

TEST_F(Blocks, ShrunkBlockIsAcceptedAtTheNextReadOnly) {
  std::vector<uint16_t> two = ConfigBlock(identity, PackedPlates(std::vector<PlateDescriptor>(2, {.ai_count = 2})));
  std::vector<uint16_t> read_for_five = two;
  read_for_five.resize(8 * 5 + 3, 0);  // what follows the closing word
  Parse(read_for_five, 5);
  EXPECT_EQ(station.StationId.get(), 0);
  EXPECT_EQ(station.PlateCount.get(), 2);
  Parse(two, station.PlateCount.get());
  EXPECT_EQ(station.StationId.get(), identity);
}

TEST_F(Blocks, DescriptorLimits) {
  struct Case {
    const char* name;
    PlateDescriptor plate;
    bool accepted;
  } cases[] = {
      {"8 DI words, 128 AI", {.di_words = 8, .ai_count = 128}, true},
      {"8 DO words, 128 AO", {.do_words = 8, .ao_count = 128}, true},
      {"9 DI words", {.di_words = 9}, false},
      {"129 AI", {.ai_count = 129}, false},
      {"9 DO words", {.do_words = 9}, false},
      {"129 AO", {.ao_count = 129}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    station.StationId.set(0);
    Parse(ConfigBlock(identity, {c.plate}), 1);
    EXPECT_EQ(station.StationId.get(), c.accepted ? identity : 0);
    if (c.accepted) {
      EXPECT_EQ(station.Plates[0].DiCount.get() + station.Plates[0].DoCount.get(), 128);
    }
  }
}

// A descriptor may place a plate's points anywhere; a block whose plates
// reach past the registers read or written is refused whole.
TEST_F(Blocks, PlatesOutsideTheirBlocksRefuseTheConfiguration) {
  // One plate of 4 points of the kind; its block then has 3 + 4 registers
  // (3 + 1 for digital words), and offset o puts it at index o + 2. The two
  // leading words and the closing marker word hold no points: packing would
  // overwrite the markers, and reads would take them for values.
  struct Case {
    const char* name;
    PlateDescriptor plate;
    bool accepted;
  } cases[] = {
      {"AI inside", {.ai_count = 4, .ai_offset = 0}, true},
      {"AI on the closing register", {.ai_count = 4, .ai_offset = 1}, false},
      {"AI one past the block", {.ai_count = 4, .ai_offset = 2}, false},
      {"AI far out", {.ai_count = 4, .ai_offset = 0x7FFF}, false},
      {"AI offset wrapping to the leading marker", {.ai_count = 4, .ai_offset = 0xFFFE}, false},
      {"AI offset wrapping to the second leading word", {.ai_count = 4, .ai_offset = 0xFFFF}, false},
      {"AI offset wrapping to the top", {.ai_count = 4, .ai_offset = 0xFFFD}, false},
      {"DI word inside", {.di_words = 1, .di_offset = 0}, true},
      {"DI word on the closing register", {.di_words = 1, .di_offset = 1}, false},
      {"DI word on the leading marker", {.di_words = 1, .di_offset = 0xFFFE}, false},
      {"DI word past the block", {.di_words = 1, .di_offset = 2}, false},
      {"AO past the block", {.ao_count = 4, .ao_offset = 2}, false},
      {"AO on the closing word", {.ao_count = 4, .ao_offset = 1}, false},
      {"AO on the leading marker", {.ao_count = 4, .ao_offset = 0xFFFE}, false},
      {"AO inside", {.ao_count = 4, .ao_offset = 0}, true},
      {"DO word inside", {.do_words = 1, .do_offset = 0}, true},
      {"DO word on the closing word", {.do_words = 1, .do_offset = 1}, false},
      {"DO word on the leading marker", {.do_words = 1, .do_offset = 0xFFFE}, false},
      {"DO word past the block", {.do_words = 1, .do_offset = 2}, false},
      {"DO far out", {.do_words = 1, .do_offset = 0x1000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    station.StationId.set(0);
    station.Plates[0].AiRegister.set(0x1234);
    Parse(ConfigBlock(identity, {c.plate}), 1);
    EXPECT_EQ(station.StationId.get(), c.accepted ? identity : 0);
    if (!c.accepted) {
      EXPECT_EQ(station.InputRegisterCount, 3);
      EXPECT_EQ(station.OutputRegisterCount, 3);
      EXPECT_EQ(station.Plates[0].AiRegister.get(), 0x1234);  // the plates are not touched
    }
  }
}

TEST_F(Blocks, OutputBlockOf900RegistersIsRefused) {
  std::vector<PlateDescriptor> plates(7, {.ao_count = 128});  // 3 + 896 = 899 registers
  Parse(ConfigBlock(identity, PackedPlates(plates)), 7);
  EXPECT_EQ(station.StationId.get(), identity);
  EXPECT_EQ(station.OutputRegisterCount, 899);

  station.StationId.set(0);
  plates[6].do_words = 1;  // 900
  Parse(ConfigBlock(identity, PackedPlates(plates)), 7);
  EXPECT_EQ(station.StationId.get(), 0);
  EXPECT_EQ(station.OutputRegisterCount, 3);
}

TEST_F(Blocks, UnpacksAnalogAndDigitalInputs) {
  Parse(ConfigBlock(identity, PackedPlates({{.di_words = 2, .ai_count = 3}, {.di_words = 1, .ai_count = 1}})), 2);
  ASSERT_EQ(station.StationId.get(), identity);
  ASSERT_EQ(station.InputRegisterCount, 3 + 4 + 3);
  // marker, unexamined, AI 0..2 of plate 0, AI 0 of plate 1, DI words 0..1 of
  // plate 0, DI word 0 of plate 1, closing marker.
  test::LoadReceiveBuffer(station, {0x0021, 0, 0x1234, 0xFFFF, 0x0001, 0xBEEF, 0x8001, 0x0002, 0x4000, 0x0021});
  UnpackAnalogInputs(station);
  UnpackDigitalInputs(station);
  const StationPlate& p0 = station.Plates[0];
  EXPECT_EQ(p0.Ai[0].get(), 0x1234);
  EXPECT_EQ(p0.Ai[1].get(), 0xFFFF);
  EXPECT_EQ(p0.Ai[2].get(), 0x0001);
  EXPECT_EQ(station.Plates[1].Ai[0].get(), 0xBEEF);
  for (int k = 0; k < 32; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(p0.Di[k].get(), (k == 0 || k == 15 || k == 17) ? 1 : 0);
  }
  for (int k = 0; k < 16; ++k) EXPECT_EQ(station.Plates[1].Di[k].get(), k == 14 ? 1 : 0) << k;
}

TEST_F(Blocks, PlateWithNonzeroStatusKeepsItsInputs) {
  Parse(ConfigBlock(identity, PackedPlates({{.status = 0x01, .di_words = 1, .ai_count = 1}})), 1);
  ASSERT_EQ(station.StationId.get(), identity);
  station.Plates[0].Ai[0].set(777);
  station.Plates[0].Di[3].set(1);
  test::LoadReceiveBuffer(station, {0x0021, 0, 0x1111, 0x0000, 0x0021});
  UnpackAnalogInputs(station);
  UnpackDigitalInputs(station);
  EXPECT_EQ(station.Plates[0].Ai[0].get(), 777);
  EXPECT_EQ(station.Plates[0].Di[3].get(), 1);
}

TEST_F(Blocks, PacksOutputsWhateverThePlateStatus) {
  Parse(ConfigBlock(identity, PackedPlates({{.status = 0xE0, .do_words = 1, .ao_count = 2},
                                            {.status = 0x03, .do_words = 2, .ao_count = 1}})),
        2);
  ASSERT_EQ(station.StationId.get(), identity);
  ASSERT_EQ(station.OutputRegisterCount, 3 + 3 + 3);
  StationPlate& p0 = station.Plates[0];
  StationPlate& p1 = station.Plates[1];
  p0.Ao[0].set(0x1234);
  p0.Ao[1].set(0xABCD);
  p1.Ao[0].set(0x0042);
  p0.Do[0].set(1);
  p0.Do[15].set(5);  // any nonzero value is on
  p1.Do[16].set(-1);
  p1.Do[31].set(1);
  uint16_t block[9] = {};
  PackAnalogOutputs(station, block, 9);
  PackDigitalOutputs(station, block, 9);
  EXPECT_EQ(std::vector<uint16_t>(block, block + 9),
            (std::vector<uint16_t>{0, 0, 0x1234, 0xABCD, 0x0042, 0x8001, 0x0000, 0x8001, 0}));
}

TEST_F(Blocks, PackingNeverWritesPastTheBlock) {
  Parse(ConfigBlock(identity, PackedPlates({{.do_words = 2, .ao_count = 4}})), 1);
  ASSERT_EQ(station.OutputRegisterCount, 9);
  for (int k = 0; k < 4; ++k) station.Plates[0].Ao[k].set(0x1111);
  for (int k = 0; k < 32; ++k) station.Plates[0].Do[k].set(1);
  uint16_t block[10];
  std::fill(std::begin(block), std::end(block), 0x5555);
  PackAnalogOutputs(station, block, 4);
  PackDigitalOutputs(station, block, 4);
  EXPECT_EQ(std::vector<uint16_t>(block, block + 10),
            (std::vector<uint16_t>{0x5555, 0x5555, 0x1111, 0x1111, 0x5555, 0x5555, 0x5555, 0x5555, 0x5555, 0x5555}));
}

// Transfers over the fake station, in virtual time.
class Transfers : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseVirtualTime(1000);
    test::SetUpStation(station, 5, 100, 200);
    peer = new test::FakeStation(5);  // the card thread keeps using both
    card = new test::FakeCard(station, *peer);
    card->Start();
  }
  uint16_t Run(uint16_t (*operation)(CcStation&)) {
    return test::RunOnLibraryThread([this, operation] { return operation(station); }).result;
  }
  void Configure(uint16_t id, const std::vector<PlateDescriptor>& plates) {
    test::StoreRegisters(*peer, config_block_register, ConfigBlock(id, plates));
    while (station.StationId.get() == 0) ASSERT_EQ(Run(ReadStationConfig), 0);
    peer->requests.clear();
  }
  std::vector<uint16_t> Registers(uint16_t first, int count) const {
    return std::vector<uint16_t>(peer->registers.begin() + first, peer->registers.begin() + first + count);
  }
  CcStation& station = Db().CcStations[0];
  test::FakeStation* peer = nullptr;
  test::FakeCard* card = nullptr;
};

TEST_F(Transfers, ConfigurationReadsFirstThreeRegistersThenTheWholeBlock) {
  struct Case {
    int plates;
    std::vector<uint16_t> second_read_requests;  // register counts
  } cases[] = {{0, {}}, {5, {43}}, {32, {43, 43, 43, 43, 43, 43, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plates);
    station.StationId.set(0);
    station.PlateCount.set(0);
    peer->requests.clear();
    test::StoreRegisters(*peer, config_block_register,
                         ConfigBlock(identity, PackedPlates(std::vector<PlateDescriptor>(
                                                   c.plates, {.di_words = 1, .ai_count = 4, .do_words = 1,
                                                              .ao_count = 2}))));
    ASSERT_EQ(Run(ReadStationConfig), 0);
    ASSERT_EQ(peer->requests.size(), 1u);
    EXPECT_EQ(peer->requests[0].first(), 0x500);
    EXPECT_EQ(peer->requests[0].count(), 3);
    EXPECT_EQ(station.PlateCount.get(), c.plates);
    if (c.plates > 0) {
      EXPECT_EQ(station.StationId.get(), 0);
      ASSERT_EQ(Run(ReadStationConfig), 0);
    }
    EXPECT_EQ(station.StationId.get(), identity);
    ASSERT_EQ(peer->requests.size(), 1 + c.second_read_requests.size());
    for (size_t i = 0; i < c.second_read_requests.size(); ++i) {
      EXPECT_EQ(peer->requests[1 + i].count(), c.second_read_requests[i]);
      EXPECT_EQ(peer->requests[1 + i].first(), 0x500 + 43 * i);
    }
    EXPECT_EQ(station.InputRegisterCount, 3 + 5 * c.plates);
    EXPECT_EQ(station.OutputRegisterCount, 3 + 3 * c.plates);
  }
}

TEST_F(Transfers, PlateCountAbove32IsReadAsNoPlates) {
  station.PlateCount.set(40);
  test::StoreRegisters(*peer, config_block_register, {identity, 0, identity});
  ASSERT_EQ(Run(ReadStationConfig), 0);
  EXPECT_EQ(peer->requests[0].count(), 3);
  EXPECT_EQ(station.StationId.get(), identity);
}

TEST_F(Transfers, FailedConfigurationReadReturns1) {
  peer->silent = true;
  EXPECT_EQ(Run(ReadStationConfig), 1);
  EXPECT_EQ(station.StationId.get(), 0);
}

TEST_F(Transfers, InputBlockMarkers) {
  Configure(identity, PackedPlates({{.ai_count = 2}}));
  ASSERT_EQ(station.InputRegisterCount, 5);
  struct Case {
    const char* name;
    std::vector<uint16_t> block;
    uint16_t result;
  } cases[] = {
      {"markers equal to StationId", {identity, 9, 0x1111, 0x2222, identity}, 0},
      {"markers differing only in the high byte", {0x7721, 9, 0x3333, 0x4444, 0x7721}, 0},
      {"closing marker differs", {identity, 9, 0x5555, 0x6666, 0x4A22}, 1},
      {"low byte differs from StationId", {0x4A20, 9, 0x5555, 0x6666, 0x4A20}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t before = station.Plates[0].Ai[0].get();
    test::StoreRegisters(*peer, 0, c.block);
    EXPECT_EQ(Run(ReadStationInputs), c.result);
    EXPECT_EQ(station.Plates[0].Ai[0].get(), c.result == 0 ? c.block[2] : before);
  }
  peer->silent = true;
  EXPECT_EQ(Run(ReadStationInputs), 2);
}

// A block read again unchanged is not unpacked again; after a new plate list
// the same registers belong to other plates and must be unpacked into them.
TEST_F(Transfers, SameInputBlockIsUnpackedIntoANewPlateList) {
  const PlateDescriptor plate_1{.plate_no = 1, .di_words = 1, .ai_count = 2};
  const PlateDescriptor plate_2{.plate_no = 2, .di_words = 1, .ai_count = 2};
  Configure(identity, PackedPlates({plate_1, plate_2}));
  // AI of the two plates, then a DI word each.
  const std::vector<uint16_t> block = {identity, 9, 0x1111, 0x2222, 0x3333, 0x4444, 0x0001, 0x8000, identity};
  test::StoreRegisters(*peer, 0, block);
  ASSERT_EQ(Run(ReadStationInputs), 0);
  ASSERT_EQ(Run(ReadStationInputs), 0);
  EXPECT_EQ(station.Plates[1].Ai[0].get(), 0x3333);
  EXPECT_EQ(station.Plates[1].Di[15].get(), 1);

  station.StationId.set(0);
  Configure(identity, PackedPlates({plate_2, plate_1}));
  ASSERT_EQ(station.Plates[0].PlateNo.get(), 2);
  EXPECT_EQ(station.Plates[0].Ai[0].get(), 0x3333);  // its own inputs until the next block
  ASSERT_EQ(Run(ReadStationInputs), 0);
  struct Expected {
    uint16_t ai0, ai1;
    int di0, di15;
  } expected[] = {{0x1111, 0x2222, 1, 0}, {0x3333, 0x4444, 0, 1}};
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(station.Plates[j].Ai[0].get(), expected[j].ai0);
    EXPECT_EQ(station.Plates[j].Ai[1].get(), expected[j].ai1);
    EXPECT_EQ(station.Plates[j].Di[0].get(), expected[j].di0);
    EXPECT_EQ(station.Plates[j].Di[15].get(), expected[j].di15);
  }
}

TEST_F(Transfers, UnconfiguredStationReadsNothing) {
  EXPECT_EQ(Run(ReadStationInputs), 1);
  EXPECT_TRUE(peer->requests.empty());
}

TEST_F(Transfers, OutputBlockOfAStationWithoutPlates) {
  struct Case {
    uint16_t id;
    uint16_t marker;
  } cases[] = {{0x4A21, 0xEA21}, {0xBA21, 0xEA21}, {0x0001, 0xE001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    station.StationId.set(0);
    Configure(c.id, {});
    EXPECT_EQ(Run(WriteStationOutputs), 0);
    ASSERT_EQ(peer->Writes().size(), 1u);
    EXPECT_EQ(Registers(640, 3), (std::vector<uint16_t>{c.marker, 0, c.marker}));
  }
}

TEST_F(Transfers, OutputBlockOf899RegistersIsWrittenInTwentyOneRequests) {
  Configure(identity, PackedPlates(std::vector<PlateDescriptor>(7, {.ao_count = 128})));
  for (int j = 0; j < 7; ++j)
    for (int k = 0; k < 128; ++k) station.Plates[j].Ao[k].set(static_cast<uint16_t>(j * 1000 + k));
  EXPECT_EQ(Run(WriteStationOutputs), 0);
  EXPECT_EQ(peer->Writes().size(), 21u);
  EXPECT_EQ(peer->registers[640], 0xEA21);
  EXPECT_EQ(peer->registers[640 + 2 + 6 * 128 + 127], 6127);
  EXPECT_EQ(peer->registers[640 + 898], 0xEA21);
}

TEST_F(Transfers, OversizedOutputBlockIsNotWrittenNorCountedAsWritten) {
  Configure(identity, {});
  station.OutputRegisterCount = 900;  // never accepted; should one get here
  EXPECT_EQ(Run(WriteStationOutputs), 1);
  EXPECT_EQ(station.StationId.get(), 0);
  EXPECT_TRUE(peer->requests.empty());
}

TEST_F(Transfers, FailedOutputWriteReturns1) {
  Configure(identity, {});
  peer->silent = true;
  EXPECT_EQ(Run(WriteStationOutputs), 1);
  EXPECT_EQ(station.StationId.get(), identity);
}

}  // namespace
}  // namespace pb
