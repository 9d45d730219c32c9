// Waits on the GUI thread while its window keeps running.
#pragma once

#include <functional>

// The wait cursor for the life of the object.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Processes the thread's events for ms of platform time.
void PauseWithEvents(int ms);
// Processes the thread's events until done() holds or ms of platform time
// have passed; done()'s last answer.
bool WaitWithEvents(const std::function<bool()>& done, int ms);
