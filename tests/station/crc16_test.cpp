#include "station/crc16.h"

#include <gtest/gtest.h>

#include <boost/crc.hpp>

#include <cstring>
#include <random>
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

// Boost.CRC with the same parameters (polynomial 0x8005 reflected, initial
// 0xFFFF, no final XOR) agrees on every length up to the largest frame and
// beyond, over random bytes.
TEST(Crc16, AgreesWithBoostCrc) {
  std::mt19937 rng(16);
  std::vector<uint8_t> bytes(300);
  for (int round = 0; round < 20; ++round) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (size_t length = 0; length <= bytes.size(); ++length) {
      boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> expected;
      expected.process_bytes(bytes.data(), length);
      ASSERT_EQ(Crc16(bytes.data(), static_cast<int32_t>(length)), expected.checksum()) << length;
    }
  }
}

}  // namespace
}  // namespace pb
