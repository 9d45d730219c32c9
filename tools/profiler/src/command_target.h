// The profiler's commands as its main window reaches them: whether one is
// enabled (a command without a handler is not), and running one.
#pragma once

class CommandTarget {
 public:
  virtual bool IsCommandEnabled(unsigned id) const = 0;
  virtual void RunCommand(unsigned id) = 0;

 protected:
  ~CommandTarget() = default;
};
