// The two accessors of the process image. The card thread reads the
// OutputImage and writes the InputImage at the same time, byte by byte.
#include "iodb/iodb.h"

namespace pb {

namespace {
bool InHalf(uint16_t count, uint16_t offset) {
  return static_cast<uint32_t>(offset) + count <= image_half_bytes;
}
// Each byte is its own relaxed access, which the compiler keeps one by one;
// the copies go eight bytes a step so that the count and the branch are not
// paid per byte.
constexpr uint16_t step_bytes = 8;
}  // namespace

void WriteOutputImage(const uint8_t* source, uint16_t count, uint16_t offset) {
  if (count == 0) return;
  if (InHalf(count, offset)) {
    uint8_t* image = OutputImage() + offset;
    uint16_t i = 0;
    for (; i + step_bytes <= count; i += step_bytes) {
#pragma GCC unroll 8
      for (uint16_t k = 0; k < step_bytes; ++k) StoreRelaxed(image[i + k], source[i + k]);
    }
    for (; i < count; ++i) StoreRelaxed(image[i], source[i]);
  }
  Db().ExchangeRequested.set(1);
}

uint16_t ReadInputImage(uint8_t* destination, uint16_t count, uint16_t offset) {
  Db().ExchangeRequested.set(1);
  if (!InHalf(count, offset)) return 0;
  const uint8_t* image = InputImage() + offset;
  uint16_t i = 0;
  for (; i + step_bytes <= count; i += step_bytes) {
#pragma GCC unroll 8
    for (uint16_t k = 0; k < step_bytes; ++k) destination[i + k] = LoadRelaxed(image[i + k]);
  }
  for (; i < count; ++i) destination[i] = LoadRelaxed(image[i]);
  return count;
}

}  // namespace pb
