// Brings the master card from whatever state it is in to running.
#pragma once

#include <cstdint>

namespace pb {

// Resets the card until both flag bytes read 0, sends the four start-up
// messages, and repeats until the card reports running; then sets
// CardStarted. Never gives up: a card that never runs keeps it here.
void StartCard();

// Posts one message (if the send mailbox is free; otherwise the message is
// skipped), pauses, and takes the card's reply, which nobody reads.
void SendStartupMessage(const uint8_t* message, uint16_t length);

}  // namespace pb
