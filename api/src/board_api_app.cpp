/*
 * Finds the boards at start-up, opens a synchronous and an overlapped handle for each, and lays
 * out the channel numbers the rest of the library works with. InitInstance detects the system and
 * the running driver service, then takes the PCI or the ISA path; both fill the board records, the
 * channel map and the channel tables. Voice channels count from 1 across the boards in the order
 * found, and one board-level channel per board follows them. reopenDevices swaps in new handles
 * later without renumbering, and ExitInstance releases everything in the reverse sense, threads
 * first.
 */
#include "board_api_app.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "device_lease.h"
#include "driver_call.h"
#include "event_settings.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/kllink.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/klswitch.h"
#include "kldspdll/kltones.h"
#include "library_threads.h"
#include "route_emulation.h"
#include "service_registry.h"
#include "text_log.h"
#include "win32/msgbox.h"
#include "win32/winsvc.h"

namespace kldsp {
namespace {

constexpr DWORD kSyncFlags = 0x04000000;        // delete on close
constexpr DWORD kOverlappedFlags = 0x44000000;  // overlapped, delete on close
constexpr const char* kPciService = "ZRPCI";
constexpr const char* kIsaService = "KLDSP";
constexpr const char* kWin9xDevice = "ZRPCI95.vxd";

void messageBox(const char* text) { MessageBoxA(nullptr, text, "KLDSPDLL", MB_OK); }

// A byte written in hexadecimal digits and read back as a decimal number
// (0x16 gives 16); a digit above 9 ends the number.
int hexDigitsAsDecimal(uint8_t byte) {
  // Each half of the byte is one decimal digit: 0x24 gives 2 * 10 + 4 = 24, 0x1A stops after the 1
  // and gives 1, and 0xA5 gives 0.
  const int high = byte >> 4;
  const int low = byte & 0x0F;
  if (high > 9) return 0;
  if (low > 9) return high;
  return high * 10 + low;
}

// Nulls the variable as well, so closing the same one again does nothing.
void closeHandle(HANDLE* handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

// A device handle as start-up opens it, or null; nothing is logged.
HANDLE openPciHandle(const std::string& name, bool overlapped) {
  const std::string path = "\\\\.\\" + name;
  HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, overlapped ? kOverlappedFlags : kSyncFlags, nullptr);
  // CreateFileA reports failure as INVALID_HANDLE_VALUE, which is not null; turning it into null
  // lets callers test handles plainly.
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

HANDLE openIsaHandle(bool overlapped) {
  char path[64];
  std::snprintf(path, sizeof path, "\\\\.\\%s", kIsaService);
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Both handles of a device, or neither.
bool openPair(const std::function<HANDLE(bool)>& open, HANDLE* sync, HANDLE* overlapped) {
  *overlapped = open(true);
  *sync = open(false);
  // If just one of the two opened, it is closed again, so the caller never holds half a pair.
  if (*sync && *overlapped) return true;
  closeHandle(sync);
  closeHandle(overlapped);
  return false;
}

}  // namespace

namespace {
// Made on first use and released by releaseApp, never by a static
// destructor: the unload hook may run after those.
CBoardApiApp* gApp = nullptr;
}  // namespace

CBoardApiApp& theApp() {
  if (!gApp) gApp = new CBoardApiApp;
  return *gApp;
}

DeviceDirectory& deviceDirectory() { return theApp(); }

// The next theApp call after this makes a new, empty object.
void releaseApp() {
  delete gApp;
  gApp = nullptr;
}

int CBoardApiApp::getWindowsVersion() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return kOsUnknown;
  // Both systems report major version 4; Windows 95 has minor version 0, while later ones of the
  // family, such as 98 with 10, count as kOsWindows98.
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return info.dwMinorVersion != 0 ? kOsWindows98 : kOsWindows95;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) return kOsWindowsNT;
  return kOsOther;
}

void CBoardApiApp::loadLogSettings() {
  // With no bus known there is no service key to read, so fixed file names apply and the three
  // switches are off. Start-up passes here first, then calls again once startService has set the
  // bus.
  if (busType == kBusNone) {
    logFileName = "ZRDLL.log";
    paramLogFileName = "ZRDLLParam.log";
    errorSwitch = fatalErrorSwitch = informationSwitch = false;
    return;
  }
  CServiceRegistry registry;
  registry.setBasePath(registryBasePath);
  // A key that can't be opened leaves the settings of the earlier call in force.
  if (!registry.open(busType == kBusPci ? kPciService : kIsaService)) return;
  std::string text;
  if (registry.readString("EventLogFileName", &text)) paramLogFileName = text;
  if (registry.readString("ErrorLogFileName", &text)) logFileName = text;
  uint32_t value = 0;
  // A missing value reads as off, and the log switches need exactly 1, whereas ZRK32AutoMVIP below
  // is on for any value but 0.
  errorSwitch = registry.readDword("EventLogError", &value) && value == 1;
  fatalErrorSwitch = registry.readDword("EventLogFatalError", &value) && value == 1;
  informationSwitch = registry.readDword("EventLogInformation", &value) && value == 1;
  autoMvip = registry.readDword("ZRK32AutoMVIP", &value) && value != 0;
}

// Returns 1 only for a service in the running state. A service that is missing, stopped, still
// starting or can't be queried gives 0, so callers can't tell these apart. Every path closes the
// handles it opened.
int CBoardApiApp::QueryService(const char* serviceName) {
  // Read rights only: any user may see whether a driver runs.
  SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_CONNECT);
  if (!manager) {
    logMessage(kLogError, "QueryService()", "::OpenSCManager() failed ");
    return 0;
  }
  SC_HANDLE service = OpenServiceA(manager, serviceName, SERVICE_QUERY_STATUS);
  if (!service) {
    logMessage(kLogError, "QueryService()", "::OpenService failed ");
    CloseServiceHandle(manager);
    return 0;
  }
  SERVICE_STATUS status{};
  const BOOL queried = QueryServiceStatus(service, &status);
  CloseServiceHandle(service);
  if (!queried) {
    logMessage(kLogError, "QueryService()", "::QueryServiceStatus() failed ");
    CloseServiceHandle(manager);
    return 0;
  }
  if (!CloseServiceHandle(manager)) {
    logMessage(kLogError, "QueryService()", "::CloseServiceHandle() failed ");
    return 0;
  }
  if (status.dwCurrentState != SERVICE_RUNNING) return 0;
  logMessage(kLogInfo, "QueryService()", "%s Service was already Started", serviceName);
  return 1;
}

// Sets busType from whichever driver runs. Only both running at once is a failure; with neither,
// the result is still 1 and busType is kBusNone, so the library loads without boards.
int CBoardApiApp::startService() {
  const bool pci = QueryService(kPciService) != 0;
  const bool isa = QueryService(kIsaService) != 0;
  if (pci && isa) {
    logMessage(kLogError, "startService()", "Only One sevice should be Active at one Time..");
    return 0;
  }
  if (pci) {
    busType = kBusPci;
  } else if (isa) {
    busType = kBusIsa;
  } else {
    logMessage(kLogError, "startService()", "Both KLDSP and ZRPCI service could not Start..");
    busType = kBusNone;
  }
  return 1;
}

// Tries the open and logs a failure. During enumeration an empty slot therefore leaves two error
// entries, one for each kind of handle.
HANDLE CBoardApiApp::OpenDevice(const std::string& name, bool overlapped) {
  if (HANDLE handle = openPciHandle(name, overlapped)) return handle;
  const bool win9x = osKind == kOsWindows95 || osKind == kOsWindows98;
  if (overlapped) {
    logMessage(kLogError, "OpenDevice()",
               win9x ? "Cannot Create Async Handle For Device -95,98%s" : "Cannot Create Async Handle For Device %s ",
               name.c_str());
  } else {
    logMessage(kLogError, "OpenDevice()",
               win9x ? "Cannot Create Sync Handle For Device-95,98 %s" : "Cannot Create Sync Handle For Device  %s ",
               name.c_str());
  }
  return nullptr;
}

int CBoardApiApp::openISADriver() {
  if (openPair(openIsaHandle, &isaSync, &isaOverlapped)) {
    logMessage(kLogInfo, "openISADriver()", "ISA Device Found");
    return 1;
  }
  logMessage(kLogError, "openISADriver()", "KL_RET_DEVICE_NOTFOUND  ");
  return 0;
}

bool CBoardApiApp::reopenDevices(uint64_t generation) {
  // The channels are set up again only after every new handle is in place; if opening fails, the
  // callback returns false and the routes and gains recorded so far stay.
  return replaceDevices(generation, [this] {
    if (!openDevicesAgain()) return false;
    startOverOnNewDriver();
    return true;
  });
}

void CBoardApiApp::startOverOnNewDriver() {
  // Before any other request reaches it, the new driver gets the event
  // settings applications made on each voice channel through the old one.
  for (int c = 1; c <= voiceChannels; ++c) {
    const ChannelSlot* slot = channelSlot(c);
    const uint64_t kept = slot ? slot->eventSettings.load() : 0;
    // The kept mark tells settings an application made from a channel nobody configured, which is
    // left at the new driver's defaults.
    if (!(kept & kEventSettingsKept)) continue;
    KLDSP_SET_EVENTS_REQUEST request = eventSettingsRequest(channelWord(c), kept);
    // A channel that refuses its settings is logged and passed over, so the remaining channels
    // still get theirs.
    if (callDriverInReopen(c, IOCTL_KLDSP_L_SET_EVENTS, &request, sizeof request) != 0)
      logMessage(kLogError, "reopenDevices()", "KLSetEvents() Failed.. on channel %d", c);
  }
  // The old driver's routes, groups and codec steps went with it: the new
  // one starts with none and its codecs at their configured volume.
  std::fill(routedGain.begin(), routedGain.end(), 0);
  clearSwitchingTables();
}

bool CBoardApiApp::openDevicesAgain() {
  if (busType == kBusIsa) {
    HANDLE sync = nullptr;
    HANDLE overlapped = nullptr;
    // The new pair is opened into locals before the old one is closed, so a failed open leaves the
    // members as they were.
    if (!openPair(openIsaHandle, &sync, &overlapped)) return false;
    closeHandle(&isaSync);
    closeHandle(&isaOverlapped);
    isaSync = sync;
    isaOverlapped = overlapped;
    return true;
  }
  if (busType != kBusPci) return false;
  // Every board start-up found, or none: a board missing now keeps the old
  // handles of all, and the next request tries again.
  std::array<HANDLE, kMaxDeviceSlots> sync{};
  std::array<HANDLE, kMaxDeviceSlots> overlapped{};
  for (int b = 0; b < boardCount; ++b) {
    const std::string& name = boards[boardSlot[b]].deviceName;
    if (openPair([&](bool o) { return openPciHandle(name, o); }, &sync[b], &overlapped[b])) continue;
    // Board b opened neither handle, as openPair saw to that; only the pairs of the boards before
    // it need closing.
    for (int k = 0; k < b; ++k) {
      closeHandle(&sync[k]);
      closeHandle(&overlapped[k]);
    }
    return false;
  }
  // Runs only when every board opened, so the handles are exchanged for all boards together.
  for (int b = 0; b < boardCount; ++b) {
    BoardDevice& dev = boards[boardSlot[b]];
    closeHandle(&dev.sync);
    closeHandle(&dev.overlapped);
    dev.sync = sync[b];
    dev.overlapped = overlapped[b];
  }
  return true;
}

// Asks the driver for a board's channel count. A failed request counts as 0 channels, which keeps
// the board in the list with an empty range.
uint32_t CBoardApiApp::getPCITotalChannels(int boardIndex) {
  if (boardIndex < 0) {
    logMessage(kLogError, "getPCITotalChannels", "Invalid Board Number");
    return KL_RET_INVALID_PARAM;
  }
  KLDSP_BOARDINFO_REQUEST reply{};
  reply.board = static_cast<uint16_t>(boardIndex);
  if (callBoard(boardIndex, IOCTL_KLDSP_L_GET_BOARDINFO, &reply, sizeof reply, "getPCITotalChannels") != 0) return 0;
  return reply.info[4];
}

void CBoardApiApp::resetDeviceNames() {
  const bool win9x = osKind == kOsWindows95 || osKind == kOsWindows98;
  // Clears all records, including those beyond slotCount, so nothing from an earlier enumeration
  // stays. The NT names are ZRPCI0, ZRPCI1 and so on; on Windows 95 and 98 the device is the VxD.
  for (int i = 0; i < kMaxDeviceSlots; ++i) boards[i] = BoardDevice{};
  for (int i = 0; i < slotCount && i < kMaxDeviceSlots; ++i) {
    boards[i].slot = i;
    boards[i].deviceName = win9x ? kWin9xDevice : "ZRPCI" + std::to_string(i);
  }
}

void CBoardApiApp::buildChannelMap() {
  // One entry more than there are channels, as channels index the map directly from 1 and entry 0
  // stays unused.
  channelMap.assign(static_cast<size_t>(voiceChannels) + 1, ChannelMapEntry{});
  routedGain.assign(static_cast<size_t>(voiceChannels) + 1, 0);
  listenRoutes.reset(voiceChannels);
  // The second number is the highest channel in use, board-level channels included: 12 voice
  // channels and 2 boards give 14.
  conferenceGroups.reset(voiceChannels, voiceChannels + boardCount);
  for (int b = 0; b < boardCount; ++b) {
    const BoardDevice& dev = boards[boardSlot[b]];
    // The total also bounds the loop, because on the ISA path it comes from the link check and not
    // from adding up the boards' counts. A board without channels has lastChannel below
    // firstChannel and is skipped.
    for (int g = dev.firstChannel; g <= dev.lastChannel && g <= voiceChannels; ++g) {
      if (g < 1) continue;
      channelMap[g].channel = static_cast<uint16_t>(g);
      uint16_t lineType = 0;
      // A query that fails leaves the line type at 0 and the channel still mapped.
      if (ZRQL_Query(g, &lineType) == 0) channelMap[g].lineType = lineType;
    }
  }
}

// Tries every slot and numbers the boards that open without gaps. With boards of 4 and 8 channels
// in slots 0 and 2, board 1 maps to slot 2, the channels are 1..4 and 5..12, and the board-level
// channels are 13 and 14.
bool CBoardApiApp::enumeratePCIBoards() {
  resetDeviceNames();
  voiceChannels = 0;
  boardCount = 0;
  systemInfo = KL_SYSTEM_INFO{};
  int nextChannel = 1;
  int failed = 0;
  for (int s = 0; s < slotCount; ++s) {
    BoardDevice& dev = boards[s];
    HANDLE sync = OpenDevice(dev.deviceName, false);
    HANDLE overlapped = OpenDevice(dev.deviceName, true);
    if (!sync || !overlapped) {
      closeHandle(&sync);
      closeHandle(&overlapped);
      ++failed;
      continue;
    }
    dev.sync = sync;
    dev.overlapped = overlapped;
    // Board index and slot part ways after the first empty slot; boardSlot leads from one to the
    // other. It must be set before the requests below, which go by board index.
    const int board = boardCount++;
    boardSlot[board] = s;
    // Board requests check their index against the boards found so far.
    systemInfo.words[3] = static_cast<uint32_t>(boardCount);
    const uint32_t channels = getPCITotalChannels(board);
    // A count that doesn't fit 16 bits is taken as no channels, so a status number can't pass for
    // a count.
    dev.channelCount = channels <= 0xFFFF ? static_cast<int>(channels) : 0;
    dev.firstChannel = nextChannel;
    dev.lastChannel = dev.firstChannel + dev.channelCount - 1;
    voiceChannels += dev.channelCount;
    nextChannel += dev.channelCount;
    uint8_t serial[20] = {};
    if (KLGetSerialNumber(board, serial, sizeof serial) != 0) {
      messageBox("KLGetSerialNumber() failed in ZRDLL");
    } else {
      dev.serialByte3 = static_cast<int8_t>(serial[3]);
    }
  }
  buildChannelMap();
  if (failed == slotCount) {
    messageBox("No PCI Board is Found");
    return false;
  }
  // Board-level channels come after the last voice channel, so they can be numbered only when all
  // boards have been counted.
  for (int b = 0; b < boardCount; ++b) boards[boardSlot[b]].boardChannel = voiceChannels + b + 1;
  return initChannelTables(voiceChannels, boardCount);
}

bool CBoardApiApp::initISABoards() {
  voiceChannels = 0;
  boardCount = 0;
  // A failed link check isn't a start-up failure: the library stays loaded with no boards and no
  // channels.
  if (KLCheckLink(&systemInfo) != 0) return true;
  const int boardsFound = static_cast<int>(std::min<uint32_t>(systemInfo.words[3], kMaxDeviceSlots));
  boardCount = boardsFound;
  voiceChannels = static_cast<int>(systemInfo.words[4]);
  int nextChannel = 1;
  for (int b = 0; b < boardsFound; ++b) {
    BoardDevice& dev = boards[b];
    dev = BoardDevice{};
    dev.slot = b;
    dev.deviceName = kIsaService;
    boardSlot[b] = b;
    uint8_t serial[100] = {};
    if (KLGetSerialNumber(b, serial, sizeof serial) == 0) {
      dev.serialByte3 = static_cast<int8_t>(serial[3]);
      // The count is written in the digits of this byte: 0x16 means 16 channels. When the serial
      // number can't be read, the count stays 0 and the board takes no channel numbers.
      dev.channelCount = hexDigitsAsDecimal(serial[2]);
    }
    dev.firstChannel = nextChannel;
    dev.lastChannel = nextChannel + dev.channelCount - 1;
    dev.boardChannel = voiceChannels + b + 1;
    nextChannel += dev.channelCount;
  }
  buildChannelMap();
  if (!initIsaChannelTables()) return false;
  // The optional routing below needs the finished channel tables, and a board that fails a request
  // in it is passed over without failing start-up.
  if (!autoMvip) return true;
  for (int b = 0; b < boardCount; ++b) {
    uint8_t serial[100] = {};
    if (KLGetSerialNumber(b, serial, sizeof serial) != 0 || serial[3] != 0x26) continue;
    KL_BOARD_INFO info{};
    if (KLGetBoardInfo(b, &info) != 0) continue;
    const int first = static_cast<int>(info.words[6]);
    const int count = static_cast<int>(info.words[7]);
    // Slots count from 0 and channels from 1: with first 1 and count 4, channels 1..4 go with
    // slots 0..3.
    for (int k = first; k < first + count; ++k) KLMVIPSwitch(k, k - 1, 2);
  }
  return true;
}

BOOL CBoardApiApp::InitInstance() {
  // What start-up's own look-ups leave as the thread's last error (a
  // registry value that is not there, a device slot without a board) is no
  // error of the loading program's: a start-up that succeeds leaves the
  // last error as the program had it.
  const DWORD programError = GetLastError();
  const BOOL started = startUp();
  // After a failed start-up the last error is left as the failing steps set it.
  if (started) SetLastError(programError);
  return started;
}

BOOL CBoardApiApp::startUp() {
  *this = CBoardApiApp{};  // a library loaded again starts afresh
  osKind = getWindowsVersion();
  registryBasePath =
      osKind == kOsWindows98 ? "SYSTEM\\CurrentControlSet\\Services\\Class" : "SYSTEM\\CurrentControlSet\\Services";
  busType = kBusNone;
  // busType is still kBusNone, so this sets the defaults; messages logged while the services are
  // queried already need a file name and switches.
  loadLogSettings();
  setLogSwitches({errorSwitch, fatalErrorSwitch, informationSwitch});
  setLogFileName(logFileName);

  if (osKind == kOsWindows95 || osKind == kOsWindows98) {
    busType = kBusPci;
    slotCount = 1;
    return enumeratePCIBoards() ? TRUE : FALSE;
  }
  // On a system that is neither of the two families, the library loads but looks for no boards.
  if (osKind != kOsWindowsNT) return TRUE;
  if (!startService()) {
    busType = kBusNone;
    return FALSE;
  }
  // busType is known now, so this call reads the service's own key and replaces the defaults.
  loadLogSettings();
  setLogSwitches({errorSwitch, fatalErrorSwitch, informationSwitch});
  setLogFileName(logFileName);
  if (busType == kBusPci) {
    slotCount = 8;
    if (!enumeratePCIBoards()) {
      // Closes the handles of boards opened before the failure and frees their tables.
      ExitInstance();
      return FALSE;
    }
    return TRUE;
  }
  if (busType == kBusIsa) {
    slotCount = 16;
    if (!openISADriver()) {
      busType = kBusNone;
      return FALSE;
    }
    if (!initISABoards()) {
      ExitInstance();
      return FALSE;
    }
  }
  return TRUE;
}

void CBoardApiApp::ExitInstance() {
  // The background threads end first: they use the devices and channel
  // tables. Then the routed gain steps are taken back.
  releaseEventManager();
  releaseMediaScheduler();
  // Needs the devices still open, so it comes before the handles are closed.
  takeBackRoutedGain("ExitInstance() ");
  stopOutstandingRequests();
  {
    // Lives until the end of this block, so the handles are closed while it is held and the tables
    // are freed after it ends.
    DeviceReplacement closing;
    if (busType == kBusPci) {
      for (BoardDevice& dev : boards) {
        closeHandle(&dev.sync);
        closeHandle(&dev.overlapped);
      }
    } else if (busType == kBusIsa) {
      closeHandle(&isaSync);
      closeHandle(&isaOverlapped);
    }
  }
  freeChannelTables();
  busType = kBusNone;
  voiceChannels = 0;
  boardCount = 0;
}

}  // namespace kldsp
