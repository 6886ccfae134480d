// The accessors of the process image. The card thread reads the OutputImage
// and writes the InputImage at the same time, byte by byte.
//
// A plate slave's bytes are converted to and from point values by the plate
// thread while the card thread moves them to and from the card, so each of
// its two areas is a sequence lock over relaxed bytes: its one writer makes
// the area's count odd, writes, and makes it even again; a reader takes the
// count, copies, and keeps the copy only when the count was even and still
// reads the same. A reader never waits for the writer, which may be held in
// the middle for milliseconds: the plate thread tries again a little later,
// the card thread sends the last whole copy it took.
#include <algorithm>
#include <atomic>
#include <cstring>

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

void CopyIn(uint8_t* image, const uint8_t* source, uint16_t count) {
  uint16_t i = 0;
  for (; i + step_bytes <= count; i += step_bytes) {
PB_UNROLL_8
    for (uint16_t k = 0; k < step_bytes; ++k) StoreRelaxed(image[i + k], source[i + k]);
  }
  for (; i < count; ++i) StoreRelaxed(image[i], source[i]);
}

void CopyOut(uint8_t* destination, const uint8_t* image, uint16_t count) {
  uint16_t i = 0;
  for (; i + step_bytes <= count; i += step_bytes) {
PB_UNROLL_8
    for (uint16_t k = 0; k < step_bytes; ++k) destination[i + k] = LoadRelaxed(image[i + k]);
  }
  for (; i < count; ++i) destination[i] = LoadRelaxed(image[i]);
}

uint16_t AreaBytes(uint16_t count) { return std::min<uint16_t>(count, plate_slave_area_bytes_max); }

// Every byte the sequence lock guards is a relaxed atomic, so ThreadSanitizer,
// which does not follow fences, has nothing to report; GCC warns that it
// does not follow them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
void WriteWhole(Relaxed<uint32_t>& writes, uint8_t* image, const uint8_t* source, uint16_t count) {
  writes.set(writes.get() + 1);
  std::atomic_thread_fence(std::memory_order_release);
  CopyIn(image, source, count);
  writes.set_release(writes.get() + 1);
}

bool ReadWhole(const Relaxed<uint32_t>& writes, uint8_t* destination, const uint8_t* image, uint16_t count) {
  const uint32_t before = writes.get_acquire();
  if ((before & 1) != 0) return false;
  CopyOut(destination, image, count);
  std::atomic_thread_fence(std::memory_order_acquire);
  return writes.get() == before;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}  // namespace

void WriteOutputImage(const uint8_t* source, uint16_t count, uint16_t offset) {
  if (count == 0) return;
  if (InHalf(count, offset)) CopyIn(OutputImage() + offset, source, count);
  Db().ExchangeRequested.set(1);
}

uint16_t ReadInputImage(uint8_t* destination, uint16_t count, uint16_t offset) {
  Db().ExchangeRequested.set(1);
  if (!InHalf(count, offset)) return 0;
  CopyOut(destination, InputImage() + offset, count);
  return count;
}

void WritePlateSlaveOutputs(PlateSlave& slave, const uint8_t* source, uint16_t count) {
  count = AreaBytes(count);
  if (count == 0) return;
  if (InHalf(count, slave.OutputOffset)) WriteWhole(slave.OutputWrites, OutputImage() + slave.OutputOffset, source, count);
  Db().ExchangeRequested.set(1);
}

bool ReadPlateSlaveInputs(const PlateSlave& slave, uint8_t* destination, uint16_t count) {
  count = AreaBytes(count);
  Db().ExchangeRequested.set(1);
  if (!InHalf(count, slave.InputOffset)) return true;  // nothing of the image is the slave's
  return ReadWhole(slave.InputWrites, destination, InputImage() + slave.InputOffset, count);
}

void PutPlateSlaveInputs(PlateSlave& slave, const uint8_t* source, uint16_t count) {
  count = AreaBytes(count);
  if (count > 0 && InHalf(count, slave.InputOffset))
    WriteWhole(slave.InputWrites, InputImage() + slave.InputOffset, source, count);
}

// The length is written inside the count's odd stretch too, so that a
// request is never sent with the length of another. (The fences: as above.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
void WriteStationRequest(CcStation& station, const uint8_t* frame, uint16_t count) {
  count = std::min<uint16_t>(count, station_window_bytes);
  Relaxed<uint32_t>& writes = station.RequestWrites;
  writes.set(writes.get() + 1);
  std::atomic_thread_fence(std::memory_order_release);
  if (count > 0 && InHalf(count, station.OutputOffset)) CopyIn(OutputImage() + station.OutputOffset, frame, count);
  station.RequestLength.set(count);
  writes.set_release(writes.get() + 1);
  if (count > 0) Db().ExchangeRequested.set(1);
}

const uint8_t* TakeStationRequest(CcStation& station, uint16_t& count) {
  const Relaxed<uint32_t>& writes = station.RequestWrites;
  const uint32_t before = writes.get_acquire();
  if ((before & 1) == 0) {
    const uint16_t length = std::min<uint16_t>(station.RequestLength.get(), station_window_bytes);
    uint8_t copy[station_window_bytes];
    const bool inside = InHalf(length, station.OutputOffset);
    if (inside) CopyOut(copy, OutputImage() + station.OutputOffset, length);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (writes.get() == before) {
      if (inside) std::memcpy(station.SentRequest, copy, length);
      station.SentRequestLength = inside ? length : 0;
    }
  }
  count = station.SentRequestLength;
  return station.SentRequest;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

const uint8_t* TakePlateSlaveOutputs(PlateSlave& slave, uint16_t count) {
  count = AreaBytes(count);
  if (count > 0 && InHalf(count, slave.OutputOffset)) {
    uint8_t copy[plate_slave_area_bytes_max];
    if (ReadWhole(slave.OutputWrites, copy, OutputImage() + slave.OutputOffset, count))
      std::memcpy(slave.SentOutputs, copy, count);
  }
  return slave.SentOutputs;
}

}  // namespace pb
