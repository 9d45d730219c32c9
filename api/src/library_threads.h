// The library's background threads as link control and the library's end
// of life reach them.
#pragma once

namespace kldsp {

// Asks the event manager to stop and waits for its thread's end; enabled
// channels and their handlers stay. Called on the event manager's own thread
// it only asks.
void haltEventManager();
// The event manager stopped, its thread's handle closed, every handler
// dropped and window mode off: the end of the library's life.
void releaseEventManager();
// The media scheduler stopped and its thread joined.
void releaseMediaScheduler();
// The threads' objects destroyed as the library is unloaded, after its end
// of life; nothing may use them afterwards.
void discardEventManager();
void discardMediaScheduler();

}  // namespace kldsp
