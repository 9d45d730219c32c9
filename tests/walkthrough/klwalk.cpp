// A console walk-through of the running drivers: loads the board API library
// (which accepts one running driver service), then asks every board device
// of each running driver (the ZRPCI devices, one per PCI board, and the one
// KLDSP device that serves every ISA board) for its version, board
// information, serial number and OEM text and shows the state of each
// channel. With --call it then places a call from channel 1 to the trunk line
// on channel 2 and shows both channels' events: off hook, dialling, ringing,
// answer, hang-up and the loop drop it causes.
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

void driverVersion(HANDLE h) {
  KLDSP_VERSION_REQUEST version{};
  if (control(h, IOCTL_KLDSP_L_VERSION, &version, sizeof version))
    std::printf("  %-22s 0x%03X, hardware 0x%04X, firmware 0x%04X\n", "driver version", version.word[0], version.word[1],
                version.word[2]);
  else
    failed("driver version");
}

// One board of a device: `board` picks it on a device that serves several
// (the ISA device); its channels are numbered from `first` on the device.
int walkBoard(HANDLE h, uint16_t board, bool isa) {
  KLDSP_BOARDINFO_REQUEST info{};
  info.board = board;
  unsigned channels = 0, first = 0;
  if (control(h, IOCTL_KLDSP_L_GET_BOARDINFO, &info, sizeof info)) {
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
  if (!control(h, IOCTL_KLDSP_L_XBOARDINFO, &xinfo, sizeof xinfo))
    failed("extended information");
  else if (isa)
    std::printf("  %-22s hardware 0x%04X 0x%04X\n", "extended information", xinfo.hardware1, xinfo.hardware2);
  else
    std::printf("  %-22s hardware 0x%04X 0x%04X, PCI bus %u slot %u\n", "extended information", xinfo.hardware1,
                xinfo.hardware2, xinfo.pciBus, xinfo.pciSlot);

  KLDSP_OEM_REQUEST oem{};
  oem.board = board;
  if (control(h, IOCTL_KLDSP_L_OEM, &oem, sizeof oem)) {
    oem.text[sizeof oem.text - 1] = 0;
    std::printf("  %-22s \"%s\"\n", "OEM text", oem.text);
  } else {
    failed("OEM text");
  }

  for (unsigned c = first; c < first + channels; ++c) {
    KLDSP_CHANSTAT_REQUEST stat{};
    stat.channel = uint16_t(c);
    if (!control(h, IOCTL_KLDSP_L_CHANSTAT, &stat, sizeof stat)) {
      failed(("channel " + std::to_string(c + 1)).c_str());
      return 1;
    }
    std::printf("  channel %-14u %s (state %u)\n", c + 1, stateName(stat.status.state), stat.status.state);
  }
  return 0;
}

int walkPciBoard(int n, HANDLE h) {
  std::printf("board %d (\\\\.\\ZRPCI%d)\n", n, n);
  driverVersion(h);
  return walkBoard(h, 0, false);
}

// The ISA device: what it serves, then each of its boards. Returns the
// failures; *boards the boards it serves.
int walkIsaDevice(HANDLE h, int* boards) {
  KLDSP_CHECK_REQUEST check{};
  *boards = 0;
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

const char* eventName(uint16_t code) {
  switch (code) {
    case EVT_OFFHOOK: return "EVT_OFFHOOK";
    case EVT_ONHOOK: return "EVT_ONHOOK";
    case EVT_DIALED: return "EVT_DIALED";
    case EVT_IO_COMPLETED: return "EVT_IO_COMPLETED";
    case EVT_RINGS: return "EVT_RINGS";
    case EVT_LOOP_DROP: return "EVT_LOOP_DROP";
    case EVT_LOOP_ON: return "EVT_LOOP_ON";
    case EVT_LINE: return "EVT_LINE";
    case EVT_REVERSAL: return "EVT_REVERSAL";
    case EVT_CPM_STOP: return "EVT_CPM_STOP";
    case EVT_DIGIT: return "EVT_DIGIT";
    case EVT_CALLID_START: return "EVT_CALLID_START";
    case EVT_CALLID_STOP: return "EVT_CALLID_STOP";
    case EVT_CALLID_MSGLEN: return "EVT_CALLID_MSGLEN";
    default: return "event";
  }
}

// Takes every queued event of a channel, printing each; returns whether one
// with the code was among them.
bool drainEvents(HANDLE h, uint16_t channel, uint16_t wanted) {
  bool seen = false;
  for (;;) {
    KLDSP_EVENT_REQUEST request{};
    request.channel = channel;
    request.action = 1;
    if (!control(h, IOCTL_KLDSP_L_EVENT, &request, sizeof request)) return seen;
    const KLDSP_QUEUE_EVENT e = request.event;
    std::printf("  channel %u: %-18s value %u\n", unsigned(channel + 1), eventName(e.code), unsigned(e.value));
    if (e.code == wanted) seen = true;
  }
}

// Waits up to `ms` for an event of the channel, printing every event of both.
bool waitEvent(HANDLE h, uint16_t channel, uint16_t wanted, uint16_t other, unsigned ms) {
  for (unsigned waited = 0; waited <= ms; waited += 50) {
    drainEvents(h, other, 0);
    if (drainEvents(h, channel, wanted)) return true;
    Sleep(50);
  }
  return false;
}

bool hook(HANDLE h, uint16_t channel, bool offHook) {
  KLDSP_HOOK_REQUEST request{};
  request.channel = channel;
  request.hookState = offHook ? 0 : 1;
  if (control(h, IOCTL_KLDSP_L_HOOK, &request, sizeof request)) return true;
  failed(offHook ? "off hook" : "on hook");
  return false;
}

// Channel 1 calls the trunk line on channel 2 through the simulated exchange.
int walkCall(HANDLE h, const char* number) {
  std::printf("call from channel 1 to %s (channel 2)\n", number);
  for (uint16_t c : {uint16_t(0), uint16_t(1)}) {
    KLDSP_SET_EVENTS_REQUEST events{};
    events.channel = c;
    events.eventMask = KLDSP_EVMASK_LOOP_DROP | KLDSP_EVMASK_RINGS | KLDSP_EVMASK_OFFHOOK | KLDSP_EVMASK_ONHOOK |
                       KLDSP_EVMASK_LOOP_ON;
    events.numRings = 1;
    if (!control(h, IOCTL_KLDSP_L_SET_EVENTS, &events, sizeof events)) {
      failed("event mask");
      return 1;
    }
  }
  if (!hook(h, 0, true)) return 1;
  drainEvents(h, 0, 0);

  KLDSP_DIAL_REQUEST dial{};
  dial.channel = 0;
  std::snprintf(dial.dialString, sizeof dial.dialString, "%s", number);
  if (!control(h, IOCTL_KLDSP_L_DIAL_NORM, &dial, sizeof dial)) {
    failed("dial");
    return 1;
  }
  drainEvents(h, 0, 0);
  if (!waitEvent(h, 1, EVT_RINGS, 0, 15000)) {
    std::printf("  channel 2 did not ring\n");
    return 1;
  }
  if (!hook(h, 1, true)) return 1;  // channel 2 answers
  drainEvents(h, 1, 0);
  Sleep(500);  // the call stays up for half a second
  if (!hook(h, 0, false)) return 1;  // channel 1 hangs up
  drainEvents(h, 0, 0);
  if (!waitEvent(h, 1, EVT_LOOP_DROP, 0, 10000)) {
    std::printf("  channel 2 saw no loop drop\n");
    return 1;
  }
  if (!hook(h, 1, false)) return 1;
  drainEvents(h, 1, 0);
  std::printf("call ended.\n");
  return 0;
}

HANDLE openDevice(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const bool call = argc > 1 && std::strcmp(argv[1], "--call") == 0;
  const char* number = argc > 2 ? argv[2] : "5551002";
  // The library binds to one running driver: with both running it refuses,
  // and the walk goes on through the devices themselves.
  HMODULE library = LoadLibraryA("KLDSPDLL");
  if (library)
    std::printf("The board API library loaded and found the running driver.\n");
  else
    std::printf("The board API library refused to load: error %u\n", unsigned(GetLastError()));

  int boards = 0, failures = 0;
  bool called = false;
  for (int n = 0; n < 8; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\ZRPCI%d", n);
    HANDLE h = openDevice(name);
    if (h == INVALID_HANDLE_VALUE) break;
    ++boards;
    failures += walkPciBoard(n, h);
    if (call && !called) {
      failures += walkCall(h, number);
      called = true;
    }
    CloseHandle(h);
  }
  HANDLE isa = openDevice("\\\\.\\KLDSP");
  if (isa != INVALID_HANDLE_VALUE) {
    int isaBoards = 0;
    failures += walkIsaDevice(isa, &isaBoards);
    boards += isaBoards;
    if (call && !called && isaBoards > 0) {
      failures += walkCall(isa, number);
      called = true;
    }
    CloseHandle(isa);
  }
  if (library) FreeLibrary(library);
  if (boards == 0) {
    std::printf("No board device answers: is a driver service (ZRPCI or KLDSP) running?\n");
    return 1;
  }
  std::printf("%d board(s) answered.\n", boards);
  return failures ? 1 : 0;
}
