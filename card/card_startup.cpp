#include "card/card_startup.h"

#include <bit>
#include <cstring>

#include "card/dual_port_memory.h"
#include "iodb/iodb.h"
#include "platform/platform.h"

namespace pb {

namespace {

// The card reads the message words high byte first; SwapBytes16 makes them so
// on the little-endian host.
static_assert(std::endian::native == std::endian::little);

constexpr int words_message_count = 8;

// Messages 1 and 4 as words; 4 differs from 1 only in its third word.
constexpr uint16_t message_1_words[words_message_count] = {0x0001, 0x4001, 0x0001, 0x0000,
                                                           0x0001, 0x0001, 0x0000, 0x0000};
constexpr uint16_t message_4_words[words_message_count] = {0x0001, 0x4001, 0x0003, 0x0000,
                                                           0x0001, 0x0001, 0x0000, 0x0000};

constexpr uint8_t message_2[38] = {
    0x00, 0x06, 0x40, 0x02, 0x00, 0x01, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01,  // header
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // offsets 12 to 32
    0x01, 0x00, 0x00, 0x00, 0xC0,                    // offsets 33 to 37
};
constexpr uint8_t message_3[50] = {
    0x00, 0x02, 0x40, 0x01, 0x00, 0x02, 0x00, 0x12, 0x00, 0x01, 0x00, 0x01,  // header
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // offsets 12 to 31
    0x08, 0x00, 0x06, 0x00, 0x08, 0x00, 0x08, 0x00, 0x06, 0x00,
    0x08, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,  // offsets 32 to 49
};
static_assert(sizeof(message_3) <= mailbox_message_bytes_max);

void SendWordsMessage(const uint16_t (&words)[words_message_count]) {
  uint16_t swapped[words_message_count];
  std::memcpy(swapped, words, sizeof(swapped));
  SwapBytes16(swapped, words_message_count);
  uint8_t bytes[sizeof(swapped)];
  std::memcpy(bytes, swapped, sizeof(bytes));
  SendStartupMessage(bytes, sizeof(bytes));
}

bool FlagBytesClear() {
  uint8_t host = 0;
  uint8_t device = 0;
  DpmRead(host_flags_address, 1, &host);
  DpmRead(device_flags_address, 1, &device);
  return host == 0 && device == 0;
}

void ResetCard() {
  platform::PortIn(window_port);  // dummy read of whatever page is selected
  platform::Sleep(card_reset_step_ms);
  platform::PortOut(reset_register_port, 0x5A);
  platform::Sleep(card_reset_step_ms);
  platform::PortOut(reset_register_port, 0x00);
  platform::Sleep(card_reset_settle_ms);
}

}  // namespace

void SendStartupMessage(const uint8_t* message, uint16_t length) {
  if (MailboxFree() == 1) {
    DpmWrite(send_mailbox_address, length, message);
    SignalMessageSent();
  }
  platform::Sleep(message_post_pause_ms);
  uint8_t reply[mailbox_reply_bytes];
  ReceiveReply(reply);
}

void StartCard() {
  for (;;) {
    while (!FlagBytesClear()) ResetCard();
    SendWordsMessage(message_1_words);
    platform::Sleep(message_gap_ms);
    SendStartupMessage(message_2, sizeof(message_2));
    platform::Sleep(message_gap_ms);
    SendStartupMessage(message_3, sizeof(message_3));
    platform::Sleep(message_gap_ms);
    SendWordsMessage(message_4_words);
    if (CardRunning() == 1) break;
  }
  Db().CardStarted.set(1);
}

}  // namespace pb
