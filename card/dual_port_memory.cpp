#include "card/dual_port_memory.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "iodb/relaxed.h"
#include "platform/platform.h"

namespace pb {

namespace {

constexpr uint16_t WindowPort(uint32_t column) { return static_cast<uint16_t>(window_port + 2 * column); }

// The two directions of a byte's move through the window: byte j of the
// buffer at `at` through window port `port`.
struct ReadBytes {
  uint8_t* at;
  void operator()(const platform::PortRun& ports, uint16_t port, uint32_t j) const {
    StoreRelaxed(at[j], ports.In(port));
  }
};
struct WriteBytes {
  const uint8_t* at;
  void operator()(const platform::PortRun& ports, uint16_t port, uint32_t j) const {
    ports.Out(port, LoadRelaxed(at[j]));
  }
};

// A whole page, column 0 to 15, with each port a constant: most of the bytes
// of a long transfer go this way.
template <typename Move, std::size_t... Column>
void MoveWholePage(const platform::PortRun& ports, const Move& move, std::index_sequence<Column...>) {
  (move(ports, WindowPort(Column), Column), ...);  // in ascending column order
}

// Bytes column to column + count - 1 of the page selected last.
template <typename Move>
void MovePart(const platform::PortRun& ports, Move& move, uint32_t column, uint32_t count) {
  for (uint32_t j = 0; j < count; ++j) move(ports, WindowPort(column + j), j);
  move.at += count;
}

// The paged walk shared by both directions: the page register before the
// first byte of every page, the bytes in ascending address order. A page
// begun inside, the whole pages, then what is left of the last.
template <typename Move>
void DpmTransfer(uint32_t address, uint16_t length, Move move) {
  if (length == 0) return;
  const platform::PortRun ports;
  uint8_t page = static_cast<uint8_t>(address >> 4);  // wraps past 0xFF to page 0
  uint32_t left = length;
  if (const uint32_t column = address & 0x0F; column != 0 || left < page_bytes) {
    const uint32_t count = std::min<uint32_t>(left, page_bytes - column);
    ports.Out(page_register_port, page++);
    MovePart(ports, move, column, count);
    left -= count;
  }
  for (; left >= page_bytes; left -= page_bytes) {
    ports.Out(page_register_port, page++);
    MoveWholePage(ports, move, std::make_index_sequence<page_bytes>{});
    move.at += page_bytes;
  }
  if (left > 0) {
    ports.Out(page_register_port, page);
    MovePart(ports, move, 0, left);
  }
}

uint8_t ReadFlagByte(uint32_t address) {
  uint8_t value = 0;
  DpmRead(address, 1, &value);
  return value;
}

void WriteHostFlags(uint8_t value) { DpmWrite(host_flags_address, 1, &value); }

}  // namespace

void SwapBytes16(uint16_t* words, int32_t count) {
  for (int32_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>((words[i] >> 8) | (words[i] << 8));
}

void DpmRead(uint32_t address, uint16_t length, uint8_t* destination) {
  DpmTransfer(address, length, ReadBytes{destination});
}

void DpmWrite(uint32_t address, uint16_t length, const uint8_t* source) {
  DpmTransfer(address, length, WriteBytes{source});
}

int32_t MailboxFree() {
  uint8_t host = ReadFlagByte(host_flags_address);
  uint8_t device = ReadFlagByte(device_flags_address);
  return ((host ^ device) & host_message_sent_bit) == 0 ? 1 : 0;
}

int32_t MessageWaiting() {
  uint8_t host = ReadFlagByte(host_flags_address);
  uint8_t device = ReadFlagByte(device_flags_address);
  return ((host ^ device) & host_message_taken_bit) != 0 ? 1 : 0;
}

int32_t InputReady() { return (ReadFlagByte(device_flags_address) & device_input_granted_bit) != 0 ? 1 : 0; }
int32_t OutputReady() { return (ReadFlagByte(device_flags_address) & device_output_granted_bit) != 0 ? 1 : 0; }
int32_t CardRunning() { return (ReadFlagByte(device_flags_address) & device_running_bit) != 0 ? 1 : 0; }

void SignalMessageSent() { WriteHostFlags(ReadFlagByte(host_flags_address) ^ host_message_sent_bit); }
void SignalMessageTaken() { WriteHostFlags(ReadFlagByte(host_flags_address) ^ host_message_taken_bit); }

void BeginInputHandshake() {
  WriteHostFlags(ReadFlagByte(host_flags_address) | host_area_request_bit | host_input_area_bit);
}
void EndInputHandshake() {
  WriteHostFlags((ReadFlagByte(host_flags_address) & ~host_area_request_bit) | host_input_area_bit);
}
void BeginOutputHandshake() {
  WriteHostFlags(ReadFlagByte(host_flags_address) | host_area_request_bit | host_output_area_bit);
}
void EndOutputHandshake() {
  WriteHostFlags((ReadFlagByte(host_flags_address) & ~host_area_request_bit) | host_output_area_bit);
}

void ReceiveReply(uint8_t* destination) {
  platform::Sleep(card_reply_delay_ms);
  if (MessageWaiting() == 0) return;
  DpmRead(receive_mailbox_address, mailbox_reply_bytes, destination);
  SignalMessageTaken();
}

}  // namespace pb
