// Paged access to the master card's dual-port memory (DPM) and the flag-byte
// handshakes by which the host and the card pass the mailboxes and the
// process-data areas to each other. Only the card thread calls these: the
// page register and the window are one shared hardware state.
#pragma once

#include <cstdint>

#include "iodb/limits.h"

namespace pb {

// Ports of the card. The window shows byte j of the selected page at
// window_port + 2 * j; the odd ports in between are not used.
inline constexpr uint16_t window_port = 0x220;
inline constexpr uint16_t page_register_port = 0x240;  // DPM address / 16, 8 bits
inline constexpr uint16_t reset_register_port = 0x241;
inline constexpr int page_bytes = 16;

// DPM layout as far as the host uses it.
inline constexpr uint32_t output_area_address = 0x000;  // OutputImage byte n at n
inline constexpr uint32_t input_area_address = 0x600;   // to InputImage byte n from 0x600 + n
inline constexpr uint32_t send_mailbox_address = 0xC00;
inline constexpr uint32_t receive_mailbox_address = 0xD20;
inline constexpr uint32_t bus_status_address = 0xFE3;
inline constexpr uint32_t host_flags_address = 0xFFE;    // written by the host
inline constexpr uint32_t device_flags_address = 0xFFF;  // written by the card

static_assert(input_area_address == output_area_address + card_area_bytes);
static_assert(send_mailbox_address == input_area_address + card_area_bytes);
static_assert(send_mailbox_address + mailbox_message_bytes_max <= receive_mailbox_address);
static_assert(receive_mailbox_address + mailbox_reply_bytes <= bus_status_address);
static_assert(device_flags_address == dpm_bytes - 1);

inline constexpr uint8_t bus_running_bit = 0x01;  // BusStatus

// HostFlags.
inline constexpr uint8_t host_message_sent_bit = 0x80;   // toggled: a message is in the send mailbox
inline constexpr uint8_t host_message_taken_bit = 0x40;  // toggled: the reply has been taken
inline constexpr uint8_t host_area_request_bit = 0x10;   // while the host asks for or holds an area
inline constexpr uint8_t host_output_area_bit = 0x04;    // the output area was asked for; stays set
inline constexpr uint8_t host_input_area_bit = 0x02;     // the input area was asked for; stays set

// DeviceFlags.
inline constexpr uint8_t device_mailbox_bit = 0x80;  // send mailbox free while equal to host bit 7
inline constexpr uint8_t device_reply_bit = 0x40;    // a reply waits while different from host bit 6
inline constexpr uint8_t device_running_bit = 0x10;
inline constexpr uint8_t device_output_granted_bit = 0x04;
inline constexpr uint8_t device_input_granted_bit = 0x02;

// Exchanges the two bytes of each of the first count words; count <= 0 does nothing.
void SwapBytes16(uint16_t* words, int32_t count);

// Move length bytes between the DPM at address and the buffer, one port
// access per byte, writing the page register before the first byte of every
// page touched. The page number wraps at 8 bits. The buffer may be the
// process image, which other threads use at the same moment.
void DpmRead(uint32_t address, uint16_t length, uint8_t* destination);
void DpmWrite(uint32_t address, uint16_t length, const uint8_t* source);

// Flag tests: 1 or 0. Each reads the flag bytes afresh, HostFlags first.
int32_t MailboxFree();
int32_t MessageWaiting();
int32_t InputReady();
int32_t OutputReady();
int32_t CardRunning();

// HostFlags changes: read the byte, change it, write it back.
void SignalMessageSent();
void SignalMessageTaken();
void BeginInputHandshake();
void EndInputHandshake();
void BeginOutputHandshake();
void EndOutputHandshake();

// Waits card_reply_delay_ms, then takes a waiting card message (100 bytes)
// into destination; with none waiting, destination is left as it was.
void ReceiveReply(uint8_t* destination);

}  // namespace pb
