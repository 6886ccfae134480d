#include "station/crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace pb {
namespace {

TEST(Crc16, CheckValueOfTheModbusCrc) {
  const char* text = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(text), 9), 0x4B37);
}

TEST(Crc16, NoBytesGiveTheInitialValue) {
  uint8_t byte = 0x42;
  EXPECT_EQ(Crc16(&byte, 0), 0xFFFF);
  EXPECT_EQ(Crc16(&byte, -1), 0xFFFF);
  EXPECT_EQ(Crc16(nullptr, -100), 0xFFFF);
}

TEST(Crc16, FrameVectors) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint16_t crc;
  } cases[] = {
      {{0x01, 0x05, 0x03, 0x05, 0x00, 0x00, 0x03}, 0x580F},
      {{0x2A, 0x11, 0x03, 0x00, 0x00, 0x00, 0x2B}, 0x9C97},
      {{0x07, 0x05, 0x10, 0x02, 0x80, 0x00, 0x02, 0x00, 0x04, 0xE1, 0x23, 0x00, 0x00}, 0x9A85},
      {{0x09, 0x05, 0x06, 0x7E, 0x00, 0x00, 0x01, 0x02, 0x07}, 0xE3DD},
      {{0x00}, 0x40BF},
      {{0xFF}, 0x00FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Crc16(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.crc);
  }
}

// A frame followed by its CRC, low byte first, checks to zero: the property
// the station relies on when it checks our requests.
TEST(Crc16, FrameWithItsCrcChecksToZero) {
  uint8_t frame[9] = {0x01, 0x05, 0x03, 0x05, 0x00, 0x00, 0x03};
  uint16_t crc = Crc16(frame, 7);
  frame[7] = static_cast<uint8_t>(crc & 0xFF);
  frame[8] = static_cast<uint8_t>(crc >> 8);
  EXPECT_EQ(Crc16(frame, 9), 0);
}

}  // namespace
}  // namespace pb
