// The two image accessors at the ends of the halves, and what they do to
// ExchangeRequested.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "iodb/iodb.h"
#include "tests/api/support/tables.h"

namespace pb {
namespace {

using test::DbSnapshot;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t prefill = 0xC3;
constexpr int either = -1;  // the flag may end either way

enum class Accessor { write_output, read_input };

struct Case {
  const char* name;
  Accessor accessor;
  uint16_t count, offset;
  int32_t flag_before;
  int flag_after;
  uint16_t copied;  // bytes moved, all from the offset; 0: none
};

const Case cases[] = {
    {"write of 0 bytes leaves a clear flag", Accessor::write_output, 0, 0, 0, 0, 0},
    {"write of 0 bytes leaves a set flag", Accessor::write_output, 0, 5, 1, 1, 0},
    {"write of the last byte", Accessor::write_output, 1, 1599, 0, 1, 1},
    {"write of the whole half", Accessor::write_output, 1600, 0, 0, 1, 1600},
    {"write past the end", Accessor::write_output, 1, 1600, 0, either, 0},
    {"write over the end", Accessor::write_output, 2, 1599, 0, either, 0},
    {"write whose end wraps 16 bits", Accessor::write_output, 2, 65535, 0, either, 0},
    {"read of 0 bytes sets the flag", Accessor::read_input, 0, 0, 0, 1, 0},
    {"read of the last byte", Accessor::read_input, 1, 1599, 0, 1, 1},
    {"read of the whole half", Accessor::read_input, 1600, 0, 0, 1, 1600},
    {"read past the end", Accessor::read_input, 1, 1600, 0, 1, 0},
    {"read over the end", Accessor::read_input, 2, 1599, 0, 1, 0},
    {"read whose end wraps 16 bits", Accessor::read_input, 2, 65535, 0, 1, 0},
};

Bytes Pattern(std::size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 7 * i);
  return bytes;
}

TEST(ProcessImageTest, Accessors) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetIodbForTest();
    Iodb& db = Db();
    const Bytes input = Pattern(image_half_bytes, 0x11);
    for (int i = 0; i < image_half_bytes; ++i) InputImage()[i] = input[i];
    db.ExchangeRequested.set(c.flag_before);
    Bytes buffer(image_half_bytes + 64, prefill);
    const Bytes source = Pattern(buffer.size(), 0x40);
    const DbSnapshot before;

    if (c.accessor == Accessor::write_output) {
      WriteOutputImage(source.data(), c.count, c.offset);
      const uint8_t* written = OutputImage() + (c.copied > 0 ? c.offset : 0);
      EXPECT_EQ(Bytes(written, written + c.copied), Bytes(source.begin(), source.begin() + c.copied));
      before.ExpectOnlyChanged({{written, c.copied}, DbSnapshot::Of(db.ExchangeRequested)});
    } else {
      EXPECT_EQ(ReadInputImage(buffer.data(), c.count, c.offset), c.copied);
      const auto from = input.begin() + (c.copied > 0 ? c.offset : 0);
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.copied), Bytes(from, from + c.copied));
      EXPECT_EQ(Bytes(buffer.begin() + c.copied, buffer.end()), Bytes(buffer.size() - c.copied, prefill));
      before.ExpectOnlyChanged({DbSnapshot::Of(db.ExchangeRequested)});
    }
    if (c.flag_after != either) {
      EXPECT_EQ(db.ExchangeRequested.get(), c.flag_after);
    }
  }
}

}  // namespace
}  // namespace pb

namespace pb {
namespace {

Bytes Sent(CcStation& station) {
  uint16_t count = 0;
  const uint8_t* bytes = TakeStationRequest(station, count);
  return Bytes(bytes, bytes + count);
}

// A station thread preempted in the middle of placing a frame leaves the
// card with the frame before it, whole: never the new sequence byte with
// the old frame's rest, nor one frame with the other's length.
TEST(ProcessImageTest, StationRequestIsSentOnlyAsItWasLeftWhole) {
  ResetIodbForTest();
  CcStation& station = Db().CcStations[0];
  station.OutputOffset = 100;
  const Bytes read = Pattern(9, 0x20), command = Pattern(12, 0x90);

  WriteStationRequest(station, read.data(), static_cast<uint16_t>(read.size()));
  EXPECT_EQ(Sent(station), read);

  // Held after its first byte and the new length: the card sends the last whole frame.
  station.RequestWrites.set(station.RequestWrites.get() + 1);
  OutputImage()[station.OutputOffset] = command[0];
  station.RequestLength.set(static_cast<uint16_t>(command.size()));
  EXPECT_EQ(Sent(station), read);
  for (size_t i = 1; i < command.size(); ++i) OutputImage()[station.OutputOffset + i] = command[i];
  station.RequestWrites.set(station.RequestWrites.get() + 1);
  EXPECT_EQ(Sent(station), command);

  // A frame that would reach past the half is not placed, and nothing is sent.
  station.OutputOffset = image_half_bytes - 4;
  WriteStationRequest(station, read.data(), static_cast<uint16_t>(read.size()));
  EXPECT_EQ(Sent(station), Bytes{});
}

}  // namespace
}  // namespace pb
