// The one thread that talks to the master card.
#pragma once

namespace pb {

// Starts the card, then exchanges the process image about every 10 ms and
// supervises the bus. Never returns; the argument is not used.
void CardThread(void* argument);

void ExchangeOutputs();
void ExchangeInputs();

}  // namespace pb
