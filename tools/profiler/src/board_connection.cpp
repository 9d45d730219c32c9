/*
 * Brings up the board connection in steps and stops at the first one that fails: bus family,
 * versions, link and system size, then a query to each board. A failed link returns false without
 * a message of its own.
 */
#include "board_connection.h"

#include "kldspdll/kldspdll.h"
#include "ui/ui_services.h"

QString CBoardConnection::GetBusTypeName() {
  int32_t busType = 0;
  KLGetBusType(&busType);
  return busType == 0 ? "ZRPCI" : "KLDSP";
}

bool CBoardConnection::Open() {
  const bool pci = GetBusTypeName() == "ZRPCI";
  isPCI = pci;
  isISA = !pci;
  dllVersion = KLGetDLLVersion();
  if (KLGetVersion(&driverVersion, &firmwareVersion, &thirdVersion) != 0) {
    AfxMessageBox("KLGetVersion() ... failed");
    return false;
  }
  KL_SYSTEM_INFO info{};
  if (KLCheckLink(&info) != 0) return false;
  channelCount = int(info.words[4]);
  boardCount = int(info.words[3]);
  for (int b = 0; b < boardCount; ++b) {
    KL_BOARD_INFO board{};
    if (KLGetBoardInfo(b, &board) != 0) {
      AfxMessageBox("KLGetBoardInfo().... failed");
      return false;
    }
  }
  // Channels count from 1, boards from 0. Old events are flushed from every channel before events
  // are set on the first.
  for (int c = 1; c <= channelCount; ++c) KLFlushEvents(c);
  for (int c = 1; c <= channelCount; ++c) KLSetEvents(c, 127, 1);
  return true;
}
