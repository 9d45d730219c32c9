// The board connection as the pages and dialogs read it, current as the
// service is stopped and started: the voice channels of the open connection
// (0 without one) and whether the family in use is the ISA one.
#pragma once

class BoardState {
 public:
  virtual int ChannelCount() const = 0;
  virtual bool IsISA() const = 0;

 protected:
  ~BoardState() = default;
};
