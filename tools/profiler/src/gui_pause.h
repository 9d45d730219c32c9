// Waits on the GUI thread while its window keeps running.
#pragma once

#include <functional>

// Processes the thread's events for ms of platform time.
void PauseWithEvents(int ms);
// Processes the thread's events until done() holds or ms of platform time
// have passed; done()'s last answer.
bool WaitWithEvents(const std::function<bool()>& done, int ms);
