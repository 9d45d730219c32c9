// The board devices as the walk meets them: requests on a device handle,
// each board's version, information, serial number and OEM text, and each
// channel's state and line type.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/windows.h"

namespace klwalk {

// One request whose block is both its input and its output.
bool control(HANDLE h, DWORD code, void* block, DWORD size, DWORD* returned = nullptr);
// Says that a request failed, with the thread's last error.
void failed(const char* what);

// A board walked, in the library's numbering order: its voice channels and
// where it sits (a PCI board's bus and slot; the ISA device's boards in its
// own order).
struct WalkedBoard {
  unsigned channels = 0;
  bool isa = false;
  unsigned bus = 0, slot = 0;
};
std::vector<WalkedBoard>& walkedBoards();

// The board of \\.\ZRPCI<n>; returns the failures.
int walkPciBoard(int n, HANDLE h);
// The ISA device: what it serves, then each of its boards. Returns the
// failures; *boards the boards it serves.
int walkIsaDevice(HANDLE h, int* boards);

// The line types the drivers give their channels.
enum LineType { kLineTrunk = 0, kLineStation = 1, kLinePt = 2 };
// The line type of a device-local channel; -1 when the driver does not say.
int lineTypeOf(HANDLE h, uint16_t channel);
const char* lineTypeName(int type);

HANDLE openDevice(const char* name);

}  // namespace klwalk
