// One refresh of a plate slave: its input bytes into Ai and Di, its Ao and Do
// values into its output bytes. No thread runs; the tables are filled here.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "iodb/iodb.h"
#include "plate/plate_thread.h"

namespace pb {
namespace {

constexpr uint8_t untouched = 0xEE;  // image bytes that no slave should write

class PlateLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetIodbForTest();
    Db().PlateSlaveCount.set(1);
    std::memset(OutputImage(), untouched, image_half_bytes);
  }
  PlateSlave& Slave(int k = 0) { return Db().PlateSlaves[k]; }
};

struct InputCase {
  const char* name;
  uint8_t ai_num, di_num;
  uint16_t read_area;
  std::vector<uint8_t> bytes;  // at the slave's InputOffset; the rest of the image is 0xFF
  std::vector<uint16_t> ai;
  std::vector<int32_t> di;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

const InputCase input_cases[] = {
    {"low byte first", 1, 0, 2, {0x34, 0x12}, {0x1234}, {}},
    {"three analog, twenty digital", 3, 20, 9,
     {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0xA5, 0x3C, 0xF9},
     {1, 2, 3},
     {1, 0, 1, 0, 0, 1, 0, 1,  /* byte 6 */
      0, 0, 1, 1, 1, 1, 0, 0,  /* byte 7 */
      1, 0, 0, 1}},            // bits 0 to 3 of byte 8; bits 4 to 7 belong to no point
    {"no analog: digital from byte 0", 0, 16, 2, {0x80, 0x01}, {},
     {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
    {"points past ReadArea read 0", 2, 16, 3, {0x11, 0x22, 0x33}, {0x2211, 0x0033},
     std::vector<int32_t>(16, 0)},
};

class PlateInputLayoutTest : public PlateLayoutTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(PlateInputLayoutTest, UnpacksInputBytes) {
  const InputCase& c = GetParam();
  constexpr uint16_t offset = 40;
  std::memset(InputImage(), 0xFF, image_half_bytes);
  std::memcpy(InputImage() + offset, c.bytes.data(), c.bytes.size());
  PlateSlave& s = Slave();
  s.AiNum = c.ai_num;
  s.DiNum = c.di_num;
  s.ReadArea = c.read_area;
  s.InputOffset = offset;
  s.Status.set(5);
  s.Di[c.di_num].set(7);  // the first point past the count is not written

  RefreshPlateSlave(0);

  EXPECT_EQ(s.Status.get(), 0);
  for (size_t i = 0; i < c.ai.size(); ++i) EXPECT_EQ(s.Ai[i].get(), c.ai[i]) << "Ai " << i;
  for (size_t j = 0; j < c.di.size(); ++j) EXPECT_EQ(s.Di[j].get(), c.di[j]) << "Di " << j;
  EXPECT_EQ(s.Di[c.di_num].get(), 7);
  EXPECT_EQ(Db().ExchangeRequested.get(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlateInputLayoutTest, ::testing::ValuesIn(input_cases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

struct OutputCase {
  const char* name;
  uint8_t ao_num, do_num;
  uint16_t write_area;
  std::vector<uint16_t> ao;
  std::vector<int32_t> do_values;
  std::vector<uint8_t> bytes;  // expected at OutputOffset; the byte after them stays untouched
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

const OutputCase output_cases[] = {
    {"nonzero values set their bit as 1 does", 1, 3, 3, {0x1234}, {2, 0, -1}, {0x34, 0x12, 0x05}},
    {"nonzero values in a whole byte and past it", 0, 9, 2, {}, {2, 0, -1, 0, 0, 0, 0, 5, -7}, {0x85, 0x01}},
    {"zeros up to WriteArea", 1, 3, 6, {0x1234}, {1, 1, 0}, {0x34, 0x12, 0x03, 0, 0, 0}},
    {"no analog: digital from byte 0", 0, 17, 4, {}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1},
     {0x00, 0x81, 0x01, 0x00}},
    {"values past WriteArea are not sent", 2, 16, 3, {0xAAAA, 0xBBBB}, std::vector<int32_t>(16, 1),
     {0xAA, 0xAA, 0xBB}},
    {"WriteArea 0 sends nothing", 4, 16, 0, {1, 2, 3, 4}, std::vector<int32_t>(16, 1), {}},
};

class PlateOutputLayoutTest : public PlateLayoutTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(PlateOutputLayoutTest, PacksOutputBytes) {
  const OutputCase& c = GetParam();
  constexpr uint16_t offset = 60;
  PlateSlave& s = Slave();
  s.AoNum = c.ao_num;
  s.DoNum = c.do_num;
  s.WriteArea = c.write_area;
  s.OutputOffset = offset;
  for (size_t i = 0; i < c.ao.size(); ++i) s.Ao[i].set(c.ao[i]);
  for (size_t j = 0; j < c.do_values.size(); ++j) s.Do[j].set(c.do_values[j]);

  RefreshPlateSlave(0);

  std::vector<uint8_t> sent(OutputImage() + offset, OutputImage() + offset + c.bytes.size());
  EXPECT_EQ(sent, c.bytes);
  EXPECT_EQ(OutputImage()[offset + c.bytes.size()], untouched);
  EXPECT_EQ(OutputImage()[offset - 1], untouched);
  // The input read sets the request even when nothing is written.
  EXPECT_EQ(Db().ExchangeRequested.get(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlateOutputLayoutTest, ::testing::ValuesIn(output_cases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST_F(PlateLayoutTest, OutputsAreRebuiltWholeOnEveryPass) {
  PlateSlave& s = Slave();
  s.AoNum = 1;
  s.DoNum = 16;
  s.WriteArea = 4;
  s.Ao[0].set(0xFFFF);
  s.Do[3].set(1);
  RefreshPlateSlave(0);
  EXPECT_EQ(OutputImage()[2], 0x08);

  s.Ao[0].set(0);
  s.Do[3].set(0);
  s.Do[9].set(1);
  RefreshPlateSlave(0);
  const uint8_t expected[] = {0x00, 0x00, 0x00, 0x02};
  EXPECT_EQ(0, std::memcmp(OutputImage(), expected, sizeof expected));
}

TEST_F(PlateLayoutTest, InputBytesDoNotLeakIntoOutputs) {
  // The same work buffer carries the inputs first; the outputs start from zero.
  std::memset(InputImage(), 0xFF, image_half_bytes);
  PlateSlave& s = Slave();
  s.AiNum = 8;
  s.ReadArea = 16;
  s.WriteArea = 16;
  RefreshPlateSlave(0);
  for (int n = 0; n < 16; ++n) EXPECT_EQ(OutputImage()[n], 0) << n;
}

TEST_F(PlateLayoutTest, FullSlaveStaysInsideItsAreasAndTables) {
  // 128 analog words alone fill 256 bytes, one more than an area holds.
  std::memset(InputImage(), 0xFF, image_half_bytes);
  PlateSlave& s = Slave();
  s.AiNum = s.DiNum = s.AoNum = s.DoNum = 128;
  s.ReadArea = s.WriteArea = 255;
  for (int n = 0; n < 128; ++n) {
    s.Ao[n].set(0x0101);
    s.Do[n].set(1);
  }
  RefreshPlateSlave(0);
  for (int i = 0; i < 127; ++i) ASSERT_EQ(s.Ai[i].get(), 0xFFFF) << i;
  EXPECT_EQ(s.Ai[127].get(), 0x00FF);
  for (int j = 0; j < 128; ++j) ASSERT_EQ(s.Di[j].get(), 0) << j;
  for (int n = 0; n < 255; ++n) ASSERT_EQ(OutputImage()[n], 0x01) << n;
  EXPECT_EQ(OutputImage()[255], untouched);
}

TEST_F(PlateLayoutTest, CountsAndAreasPastTheLimitsAreHeldToThem) {
  // Not a configuration the load accepts; the tables and the buffer stay safe.
  std::memset(InputImage(), 0xFF, image_half_bytes);
  Db().PlateSlaveCount.set(2);
  PlateSlave& s = Slave(0);
  s.AiNum = s.DiNum = s.AoNum = s.DoNum = 255;
  s.ReadArea = s.WriteArea = 1000;
  for (int n = 0; n < 128; ++n) s.Do[n].set(1);
  s.Ao[0].set(0x5555);
  Slave(1).Ai[0].set(0x4242);
  RefreshPlateSlave(0);
  EXPECT_EQ(s.Ao[0].get(), 0x5555);  // Ai[128] would be Ao[0]
  EXPECT_EQ(s.Do[0].get(), 1);       // Di[128] would be Do[0]
  EXPECT_EQ(Slave(1).Ai[0].get(), 0x4242);
  EXPECT_EQ(OutputImage()[0], 0x55);
  EXPECT_EQ(OutputImage()[254], 0);
  EXPECT_EQ(OutputImage()[255], untouched);
}

TEST_F(PlateLayoutTest, AreaPastTheImageEndReadsZeroAndWritesNothing) {
  std::memset(InputImage(), 0xFF, image_half_bytes);
  PlateSlave& s = Slave();
  s.AiNum = 1;
  s.AoNum = 1;
  s.ReadArea = s.WriteArea = 2;
  s.InputOffset = s.OutputOffset = image_half_bytes - 1;
  s.Ao[0].set(0x1234);
  RefreshPlateSlave(0);
  EXPECT_EQ(s.Ai[0].get(), 0);
  EXPECT_EQ(OutputImage()[image_half_bytes - 1], untouched);
}

TEST_F(PlateLayoutTest, EachSlaveUsesItsOwnOffsets) {
  Db().PlateSlaveCount.set(2);
  InputImage()[10] = 0x01;
  InputImage()[11] = 0x02;
  for (int k = 0; k < 2; ++k) {
    Slave(k).AiNum = 1;
    Slave(k).AoNum = 1;
    Slave(k).ReadArea = Slave(k).WriteArea = 2;
    Slave(k).Ao[0].set(static_cast<uint16_t>(0x1111 * (k + 1)));
  }
  Slave(1).InputOffset = 10;
  Slave(1).OutputOffset = 2;
  RefreshPlateSlave(0);
  RefreshPlateSlave(1);
  EXPECT_EQ(Slave(0).Ai[0].get(), 0);
  EXPECT_EQ(Slave(1).Ai[0].get(), 0x0201);
  const uint8_t expected[] = {0x11, 0x11, 0x22, 0x22, untouched};
  EXPECT_EQ(0, std::memcmp(OutputImage(), expected, sizeof expected));
}

}  // namespace
}  // namespace pb
