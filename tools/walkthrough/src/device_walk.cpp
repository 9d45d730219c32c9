/*
 * Prints what a board device answers, one control request per fact, and remembers each board whose
 * information it could read. walkPciBoard and walkIsaDevice print a heading and the driver
 * version, then hand each board to walkBoard, which appends to the list in walkedBoards(). The
 * join, the call and the placing of the world's lines index that list, so the devices must be
 * walked first, in the library's board order. A failed ISA device check or channel status counts
 * as a failure; the other requests only report theirs.
 */
#include "device_walk.h"

#include <cstdio>
#include <string>

#include "kldsp/kldsp.h"

namespace klwalk {

bool control(HANDLE h, DWORD code, void* block, DWORD size, DWORD* returned) {
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, code, block, size, block, size, &got, nullptr);
  if (returned) *returned = got;
  return ok != FALSE;
}

void failed(const char* what) { std::printf("  %-22s failed, error 0x%08X\n", what, unsigned(GetLastError())); }

// One list for the whole process. A board added later may move the elements, so keep indexes, not
// pointers, across a walk.
std::vector<WalkedBoard>& walkedBoards() {
  static std::vector<WalkedBoard> boards;
  return boards;
}

int lineTypeOf(HANDLE h, uint16_t channel) {
  ZRQL_CONTROL_REQUEST request{};
  request.channel = channel;
  request.parameter = ZRQL_CONTROL_LINETYPE;
  return control(h, IOCTL_ZRQL_CONTROL, &request, sizeof request) ? int(request.result) : -1;
}

const char* lineTypeName(int type) {
  switch (type) {
    case kLineTrunk:
      return "trunk";
    case kLineStation:
      return "station";
    case kLinePt:
      return "PT";
    case -1:
      return "line type unknown";
    default:
      return "other line type";
  }
}

HANDLE openDevice(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

namespace {

const char* stateName(uint8_t state) { return state == CHST_IDLE ? "idle" : "busy"; }

void driverVersion(HANDLE h) {
  KLDSP_VERSION_REQUEST version{};
  if (control(h, IOCTL_KLDSP_L_VERSION, &version, sizeof version))
    std::printf("  %-22s 0x%03X, hardware 0x%04X, firmware 0x%04X\n", "driver version", version.word[0],
                version.word[1], version.word[2]);
  else
    failed("driver version");
}

// One board of a device: `board` picks it on a device that serves several
// (the ISA device); its channels are numbered from its first on the device.
int walkBoard(HANDLE h, uint16_t board, bool isa) {
  KLDSP_BOARDINFO_REQUEST info{};
  info.board = board;
  unsigned channels = 0, first = 0;
  const bool known = control(h, IOCTL_KLDSP_L_GET_BOARDINFO, &info, sizeof info);
  if (known) {
    // Word 4 is the voice channel count and, on the ISA device, word 3 the board's first channel
    // there. When the request fails the count stays 0: the channel loop below does not run and the
    // board is not recorded.
    channels = info.info[4];
    if (isa) first = info.info[3];
    std::printf("  %-22s", "board information");
    for (uint16_t w : info.info) std::printf(" %04X", w);
    std::printf(" (%u voice channels)\n", channels);
  } else {
    failed("board information");
  }

  KLDSP_SERIAL_REQUEST serial{};
  serial.board = board;
  if (control(h, IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, &serial, sizeof serial)) {
    std::printf("  %-22s", "serial number");
    for (uint8_t b : serial.serialNumber) std::printf(" %02X", b);
    std::printf("\n");
  } else {
    failed("serial number");
  }

  KLDSP_XBOARDINFO_REQUEST xinfo{};
  xinfo.board = board;
  const bool placed = control(h, IOCTL_KLDSP_L_XBOARDINFO, &xinfo, sizeof xinfo);
  // Recorded before the channels are asked, so a failing channel does not take the board out of
  // the numbering. An unknown place is ~0u.
  if (known)
    walkedBoards().push_back(
        {channels, isa, placed ? unsigned(xinfo.pciBus) : ~0u, placed ? unsigned(xinfo.pciSlot) : ~0u});
  if (!placed)
    failed("extended information");
  else if (isa)
    std::printf("  %-22s hardware 0x%04X 0x%04X\n", "extended information", xinfo.hardware1, xinfo.hardware2);
  else
    std::printf("  %-22s hardware 0x%04X 0x%04X, PCI bus %u slot %u\n", "extended information", xinfo.hardware1,
                xinfo.hardware2, xinfo.pciBus, xinfo.pciSlot);

  KLDSP_OEM_REQUEST oem{};
  oem.board = board;
  if (control(h, IOCTL_KLDSP_L_OEM, &oem, sizeof oem)) {
    // Ends the text even when the driver filled the whole field.
    oem.text[sizeof oem.text - 1] = 0;
    std::printf("  %-22s \"%s\"\n", "OEM text", oem.text);
  } else {
    failed("OEM text");
  }

  // Requests count channels from 0, the output from 1: an ISA board with first channel 8 and 8
  // channels is asked for 8 to 15 and shown as 9 to 16.
  for (unsigned c = first; c < first + channels; ++c) {
    KLDSP_CHANSTAT_REQUEST stat{};
    stat.channel = uint16_t(c);
    if (!control(h, IOCTL_KLDSP_L_CHANSTAT, &stat, sizeof stat)) {
      // The first channel that fails ends this board and counts once.
      failed(("channel " + std::to_string(c + 1)).c_str());
      return 1;
    }
    const uint8_t state = stat.status.state;
    std::printf("  channel %-14u %-8s %s (state %u)\n", c + 1, lineTypeName(lineTypeOf(h, uint16_t(c))),
                stateName(state), state);
  }
  return 0;
}

}  // namespace

int walkPciBoard(int n, HANDLE h) {
  std::printf("board %d (\\\\.\\ZRPCI%d)\n", n, n);
  driverVersion(h);
  return walkBoard(h, 0, false);
}

int walkIsaDevice(HANDLE h, int* boards) {
  KLDSP_CHECK_REQUEST check{};
  *boards = 0;
  // `*boards` is already 0 here, so after a failed check the caller counts no ISA board and places
  // no call on one.
  if (!control(h, IOCTL_KLDSP_L_CHECK, &check, sizeof check)) {
    failed("ISA device check");
    return 1;
  }
  *boards = check.boardChannels;
  std::printf("ISA device \\\\.\\KLDSP: %u board(s), %u voice channels\n", check.boardChannels, check.channels);
  driverVersion(h);
  int failures = 0;
  for (uint16_t b = 0; b < check.boardChannels; ++b) {
    std::printf("board %u of \\\\.\\KLDSP\n", b);
    failures += walkBoard(h, b, true);
  }
  return failures;
}

}  // namespace klwalk
