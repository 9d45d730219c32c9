// A board device served by the device transport inside the test process,
// with a plain interface so that client-side tests need no kernel headers.
#pragma once

#include <cstdint>

namespace served_board {

bool Start();  // the board device "Zrpci0" and the transport
void Stop();
// Board-side actions the client observes.
void PutDigit(uint16_t channel, char digit);
void PutEvent(uint16_t channel, uint16_t code, uint16_t value);
bool RequestsQueued(uint16_t channel);
// The callers waiting on the board's global event now.
uint32_t GlobalEventWaiters();

}  // namespace served_board
