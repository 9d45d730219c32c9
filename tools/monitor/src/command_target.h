// The monitor's commands as the menu, the accelerators and the dialogs reach
// them: which exist (a command without a handler is disabled), which are
// enabled for the current channel, and running one.
#pragma once

class CommandTarget {
 public:
  virtual bool HasHandler(unsigned id) const = 0;
  virtual bool IsEnabled(unsigned id) const = 0;
  // Runs the command when it has a handler and is enabled.
  virtual void Run(unsigned id) = 0;

 protected:
  ~CommandTarget() = default;
};
