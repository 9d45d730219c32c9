// The connection that proves a board and its driver are present: the family
// in use, the versions, the size of the system, every board answering, and
// every voice channel's events flushed and enabled.
#pragma once

#include <QString>

#include <cstdint>

class CBoardConnection {
 public:
  // "ZRPCI" for bus type 0, else "KLDSP".
  QString GetBusTypeName();
  // True when the board is usable; a failing version or board query shows its message.
  bool Open();
  // Releases the connection; nothing on the board is stopped.
  void Close() {}

  bool isPCI = false;
  bool isISA = false;
  int channelCount = 0;
  int boardCount = 0;
  uint16_t driverVersion = 0, firmwareVersion = 0, thirdVersion = 0;
  uint32_t dllVersion = 0;
};
