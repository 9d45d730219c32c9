// The profiler's commands as its main window reaches them: whether one is
// enabled (a command without a handler is not), and running one; and as
// its wizards and dialogs queue them when they finish.
#pragma once

class CommandTarget {
 public:
  virtual bool IsCommandEnabled(unsigned id) const = 0;
  virtual void RunCommand(unsigned id) = 0;

 protected:
  ~CommandTarget() = default;
};

// A run message (profiling, generate, CPM test, call) or a command queued to
// the main window by a wizard's Finish or a dialog's OK: it runs from the
// event loop, not inside the handler that queued it.
class CommandQueue {
 public:
  virtual void PostRunMessage(unsigned message) = 0;
  virtual void PostCommand(unsigned id) = 0;

 protected:
  ~CommandQueue() = default;
};
