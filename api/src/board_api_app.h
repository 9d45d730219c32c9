// The library's application object: what start-up finds (the running
// driver, its devices, the channel numbering and the per-channel tables) and
// every export works on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conference_groups.h"
#include "device_directory.h"
#include "kldspdll/klrecords.h"
#include "listen_routes.h"
#include "win32/fileapi.h"
#include "win32/winbase.h"

namespace kldsp {

enum OsKind : int {
  kOsUnknown = -1,  // the version query failed
  kOsOther = 0,
  kOsWindowsNT = 100,
  kOsWindows98 = 101,
  kOsWindows95 = 103,
};

constexpr int kMaxDeviceSlots = 16;

// One device slot: a PCI board device, or a board of the ISA driver.
struct BoardDevice {
  int channelCount = 0;
  HANDLE overlapped = nullptr;  // null when not opened
  HANDLE sync = nullptr;        // null when not opened
  std::string deviceName;
  int firstChannel = 0;  // global number of the first voice channel
  int lastChannel = 0;
  int slot = 0;
  int boardChannel = 0;  // global number of the board-level channel
  int serialByte3 = 0;   // board-kind character of the serial number
};

// The map entry of one voice channel.
struct ChannelMapEntry {
  uint16_t channel = 0;   // global number
  uint16_t lineType = 0;  // 0 trunk, 1 phone side, 2 with sub-type
};

class CBoardApiApp final : public DeviceDirectory {
 public:
  // Start of the library's life in the process: nonzero lets the load succeed.
  BOOL InitInstance();
  // End of its life: gain steps taken back, requests stopped, handles closed.
  void ExitInstance();

  int startService();
  int QueryService(const char* serviceName);
  HANDLE OpenDevice(const std::string& name, bool overlapped);
  int openISADriver();
  // The numbering and the channel tables stay as start-up made them; the
  // new driver gets back each channel's event settings, and the route,
  // group and routed-gain copies of the old driver's switching are emptied.
  bool reopenDevices(uint64_t generation) override;
  int getWindowsVersion();
  uint32_t getPCITotalChannels(int boardIndex);
  bool enumeratePCIBoards();
  bool initISABoards();  // false only when the channel tables cannot be made
  void loadLogSettings();

  // Channel numbering and device selection.
  int validateChannel(int channel) override;
  int validateChannelForAudio(int* channel) override;
  uint16_t getLocalChannel(int channel);
  // The first word of a channel request: the board-local number minus 1.
  uint16_t channelWord(int channel) { return static_cast<uint16_t>(getLocalChannel(channel) - 1); }
  HANDLE channelDevice(int channel, bool overlapped) override;
  HANDLE boardDevice(int board, bool overlapped) override;

  // Per-channel tables: PCI variant (fills the system information too),
  // and the ISA variant used by initISABoards.
  bool initChannelTables(int voiceChannels, int boards);
  bool initIsaChannelTables();
  void freeChannelTables();

  ChannelSlot* channelSlot(int channel) override;
  OVERLAPPED* channelOverlapped(int channel) override;

  int bus() const override { return busType; }
  int voiceChannelTotal() const override { return voiceChannels; }
  int boardTotal() const override { return boardCount; }
  uint16_t lineTypeOf(int channel) const override;

  int osKind = kOsUnknown;
  int busType = kBusNone;
  int slotCount = 0;
  std::string logFileName = "ZRDLL.log";
  std::string paramLogFileName = "ZRDLLParam.log";
  bool errorSwitch = false;
  bool fatalErrorSwitch = false;
  bool informationSwitch = false;
  bool autoMvip = false;
  std::string registryBasePath;

  HANDLE isaOverlapped = nullptr;
  HANDLE isaSync = nullptr;
  std::array<BoardDevice, kMaxDeviceSlots> boards{};
  // Board index to device slot: boards are numbered without the gaps that
  // slots whose device did not open leave.
  std::array<int, kMaxDeviceSlots> boardSlot{};

  KL_SYSTEM_INFO systemInfo{};
  int voiceChannels = 0;                            // N
  int boardCount = 0;                               // B
  std::vector<ChannelMapEntry> channelMap;          // index = global number (entry 0 unused)
  std::unique_ptr<ChannelSlot[]> slots;             // N + B, index = global number - 1
  std::unique_ptr<OVERLAPPED[]> overlappedRecords;  // N + B
  int channelTableSize = 0;
  std::vector<int> routedGain;        // per voice channel, index = global number
  ListenRoutes listenRoutes;          // the slots each voice channel listens to
  ConferenceGroups conferenceGroups;  // groups built out of routes (PCI)

 private:
  BOOL startUp();               // InitInstance's steps
  bool openDevicesAgain();      // under the devices' exclusive side
  void startOverOnNewDriver();  // likewise, once the new handles are in place
  void resetDeviceNames();
  // The PCI board whose voice channels hold `channel` (the boards found, not
  // the slots whose device did not open), or null.
  const BoardDevice* voiceBoard(int channel) const;
  void buildChannelMap();
  bool createChannelTables(int count, bool flushEvents);
  void stopOutstandingRequests();
};

// The one application object of the process, and its release after the
// library's end of life.
CBoardApiApp& theApp();
void releaseApp();

}  // namespace kldsp
