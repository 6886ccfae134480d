#include "station/link.h"

#include <algorithm>

#include "platform/platform.h"
#include "station/crc16.h"

namespace pb {

namespace {

uint8_t High(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
uint8_t Low(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }

// The CRC is sent low byte first.
void PutCrc(uint8_t* at, uint16_t crc) {
  at[0] = Low(crc);
  at[1] = High(crc);
}
bool CrcMatches(const uint8_t* bytes, int32_t covered) {
  uint16_t crc = Crc16(bytes, covered);
  return bytes[covered] == Low(crc) && bytes[covered + 1] == High(crc);
}

struct Exchange {
  uint8_t* frame;       // bytes 1 onward built; byte 0 and the CRC are set here
  int frame_bytes;      // L
  int crc_covered;      // bytes before the CRC that it covers
  int reply_bytes;      // R
  bool block_request;   // read or write block: counted, and sets ResponseLength
};

// Waits up to reply_wait_ms for a reply that carries the current Sequence.
// The card thread compares the reply's first byte with Sequence and then
// signals; when it compared just before this request took a new number, its
// signal lands after the reset above. Such a wake-up finds the old reply in
// the window and goes on waiting for what is left of the time.
bool AwaitReply(const CcStation& station) {
  const uint32_t start = platform::TickCount();
  uint32_t left = reply_wait_ms;
  for (;;) {
    if (platform::WaitEvent(station.ResponseEvent, left) == platform::WaitResult::timed_out) return false;
    if (station.InputOffset < image_half_bytes &&
        LoadRelaxed(InputImage()[station.InputOffset]) == station.Sequence.get())
      return true;
    uint32_t waited = platform::TickCount() - start;
    if (waited >= reply_wait_ms) return false;
    left = reply_wait_ms - waited;
  }
}

// One request and its reply. False when the wait ran out or the reply could
// not be fetched; otherwise reply holds reply_bytes bytes.
bool RunExchange(CcStation& station, const Exchange& exchange, uint8_t* reply) {
  uint8_t sequence = NextSequence(station, station.Sequence.get());
  station.Sequence.set(sequence);
  exchange.frame[0] = sequence;
  PutCrc(exchange.frame + exchange.frame_bytes - 2, Crc16(exchange.frame, exchange.crc_covered));

  if (exchange.block_request) {
    station.RequestCount.set(static_cast<uint16_t>(station.RequestCount.get() + 1));
    station.ResponseLength.set(static_cast<uint16_t>(exchange.reply_bytes));
  }
  WriteStationRequest(station, exchange.frame, static_cast<uint16_t>(exchange.frame_bytes));
  // Signals the card thread set for earlier replies are dropped here, after the
  // new frame is placed.
  platform::ResetEvent(station.ResponseEvent);
  if (!AwaitReply(station)) return false;
  uint16_t count = static_cast<uint16_t>(exchange.reply_bytes);
  return ReadInputImage(reply, count, station.InputOffset) == count;
}

}  // namespace

uint8_t NextSequence(const CcStation& station, uint8_t current) {
  uint8_t next = static_cast<uint8_t>(current + 1);
  if (station.InputOffset < image_half_bytes && next == LoadRelaxed(InputImage()[station.InputOffset])) {
    next = static_cast<uint8_t>(next + 1);
  }
  return next;
}

uint16_t ReadRegisters(CcStation& station, uint16_t count, uint16_t first) {
  if (receive_data_position + 2 * static_cast<int32_t>(count) > receive_buffer_bytes) return 1;
  station.ReceivePosition = receive_data_position;
  station.ReceivedCount.set(receive_data_position);
  int remaining = count;
  for (;;) {
    int n = std::min(remaining, registers_per_request_max);
    uint8_t frame[read_request_bytes] = {0,       station.CcNo, function_read_block, High(first), Low(first),
                                         High(n), Low(n),       0,                   0};
    uint8_t reply[read_reply_bytes_max];
    int reply_bytes = 2 * n + 7;
    if (!RunExchange(station, Exchange{frame, read_request_bytes, 7, reply_bytes, true}, reply)) return 1;
    if (reply[0] != station.Sequence.get()) return 1;
    if (reply[2] != function_read_block) return 1;
    if (reply[1] != station.CcNo) return 1;
    if (!CrcMatches(reply, 2 * n + 5)) return 1;

    int position = station.ReceivePosition;
    if (position + 2 * n > receive_buffer_bytes) return 1;
    std::copy(reply + 5, reply + 5 + 2 * n, station.ReceiveBuffer + position);
    station.ReceivePosition = position + 2 * n;
    station.ReceivedCount.set(static_cast<uint16_t>(station.ReceivedCount.get() + 2 * n));

    if (remaining <= registers_per_request_max) return 0;
    remaining -= registers_per_request_max;
    first = static_cast<uint16_t>(first + registers_per_request_max);
  }
}

uint16_t WriteRegisters(CcStation& station, const uint16_t* values, uint16_t count, uint16_t first) {
  int remaining = count;
  for (int chunk_first = 0;; chunk_first += registers_per_request_max) {
    int n = std::min(remaining, registers_per_request_max);
    uint16_t start = static_cast<uint16_t>(first + chunk_first);
    uint8_t frame[write_request_bytes_max] = {0,          station.CcNo, function_write_block,
                                              High(start), Low(start),  High(n),
                                              Low(n),     High(2 * n),  Low(2 * n)};
    for (int i = 0; i < n; ++i) {
      frame[9 + 2 * i] = High(values[chunk_first + i]);
      frame[10 + 2 * i] = Low(values[chunk_first + i]);
    }
    int frame_bytes = 2 * n + 11;
    uint8_t reply[short_reply_bytes];
    if (!RunExchange(station, Exchange{frame, frame_bytes, frame_bytes - 2, short_reply_bytes, true}, reply)) {
      return 1;
    }
    if (reply[2] != function_write_block) return 1;
    if (reply[1] != station.CcNo) return 1;
    if (reply[0] != station.Sequence.get()) return 1;
    if (!CrcMatches(reply, 7)) return 1;

    if (remaining <= registers_per_request_max) return 0;
    remaining -= registers_per_request_max;
  }
}

uint16_t SendStationCommand(CcStation& station, int32_t command_pending) {
  uint8_t parameter_a = station.CommandParamA.get();
  uint8_t parameter_b = station.CommandParamB.get();
  if (command_pending != 1 || parameter_a == 0 || parameter_a > command_parameter_max ||
      parameter_b > command_parameter_max) {
    return 1;
  }
  // Bytes 3 to 9 read as register 0x7E00, count 1, byte count 2 and one value
  // (B high, A low); the station's CRC covers only the first nine bytes.
  uint8_t frame[command_request_bytes] = {0,    station.CcNo, function_station_command, 0x7E, 0x00, 0x00, 0x01,
                                          0x02, parameter_b,  parameter_a,              0,    0};
  uint8_t reply[short_reply_bytes];
  // ResponseLength stays as the last block request set it.
  if (!RunExchange(station, Exchange{frame, command_request_bytes, 9, short_reply_bytes, false}, reply)) return 1;
  if (reply[2] != function_station_command) return 1;
  if (reply[1] != station.CcNo) return 1;
  if (!CrcMatches(reply, 7)) return 1;
  return 0;
}

}  // namespace pb
