// A console walk-through of a running PCI driver: loads the board API library
// (which must accept the running driver service), then asks every board
// device for its version, board information, serial number and OEM text and
// shows the state of each channel.
#include <cstdio>
#include <cstring>
#include <string>

#include "kldsp/kldsp.h"
#include "win32/windows.h"

namespace {

bool control(HANDLE h, DWORD code, void* block, DWORD size, DWORD* returned = nullptr) {
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, code, block, size, block, size, &got, nullptr);
  if (returned) *returned = got;
  return ok != FALSE;
}

void failed(const char* what) { std::printf("  %-22s failed, error 0x%08X\n", what, unsigned(GetLastError())); }

const char* stateName(uint8_t state) { return state == CHST_IDLE ? "idle" : "busy"; }

int walkBoard(int board, HANDLE h) {
  std::printf("board %d (\\\\.\\ZRPCI%d)\n", board, board);

  KLDSP_VERSION_REQUEST version{};
  if (control(h, IOCTL_KLDSP_L_VERSION, &version, sizeof version))
    std::printf("  %-22s 0x%03X, hardware 0x%04X, firmware 0x%04X\n", "driver version", version.word[0], version.word[1],
                version.word[2]);
  else
    failed("driver version");

  KLDSP_BOARDINFO_REQUEST info{};
  unsigned channels = 0;
  if (control(h, IOCTL_KLDSP_L_GET_BOARDINFO, &info, sizeof info)) {
    channels = info.info[4];
    std::printf("  %-22s", "board information");
    for (uint16_t w : info.info) std::printf(" %04X", w);
    std::printf(" (%u voice channels)\n", channels);
  } else {
    failed("board information");
  }

  KLDSP_SERIAL_REQUEST serial{};
  if (control(h, IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, &serial, sizeof serial)) {
    std::printf("  %-22s", "serial number");
    for (uint8_t b : serial.serialNumber) std::printf(" %02X", b);
    std::printf("\n");
  } else {
    failed("serial number");
  }

  KLDSP_XBOARDINFO_REQUEST xinfo{};
  if (control(h, IOCTL_KLDSP_L_XBOARDINFO, &xinfo, sizeof xinfo))
    std::printf("  %-22s hardware 0x%04X 0x%04X, PCI bus %u slot %u\n", "extended information", xinfo.hardware1,
                xinfo.hardware2, xinfo.pciBus, xinfo.pciSlot);
  else
    failed("extended information");

  KLDSP_OEM_REQUEST oem{};
  if (control(h, IOCTL_KLDSP_L_OEM, &oem, sizeof oem)) {
    oem.text[sizeof oem.text - 1] = 0;
    std::printf("  %-22s \"%s\"\n", "OEM text", oem.text);
  } else {
    failed("OEM text");
  }

  int busy = 0;
  for (unsigned c = 0; c < channels; ++c) {
    KLDSP_CHANSTAT_REQUEST stat{};
    stat.channel = uint16_t(c);
    if (!control(h, IOCTL_KLDSP_L_CHANSTAT, &stat, sizeof stat)) {
      failed(("channel " + std::to_string(c + 1)).c_str());
      return 1;
    }
    if (stat.status.state != CHST_IDLE) ++busy;
    std::printf("  channel %-14u %s (state %u)\n", c + 1, stateName(stat.status.state), stat.status.state);
  }
  return 0;
}

}  // namespace

int main() {
  HMODULE library = LoadLibraryA("KLDSPDLL");
  if (!library) {
    std::printf("The board API library refused to load: error %u\n", unsigned(GetLastError()));
    return 1;
  }
  std::printf("The board API library loaded and found the running driver.\n");

  int boards = 0, failures = 0;
  for (int n = 0; n < 8; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\ZRPCI%d", n);
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) break;
    ++boards;
    failures += walkBoard(n, h);
    CloseHandle(h);
  }
  FreeLibrary(library);
  if (boards == 0) {
    std::printf("No board device answers: is the ZRPCI service running?\n");
    return 1;
  }
  std::printf("%d board(s) answered.\n", boards);
  return failures ? 1 : 0;
}
