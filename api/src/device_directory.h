// What the call paths (driver_call.h) ask of the devices start-up found: the
// driver in use, the channel numbering's checks, the device that serves a
// channel or a board, the per-channel state a request touches, and the
// devices' reopen. The application object provides it, so that the call
// paths below it never reach the application object itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "win32/fileapi.h"
#include "win32/winbase.h"

namespace kldsp {

enum BusType : int { kBusNone = -1, kBusPci = 0, kBusIsa = 1 };

// Line types start-up found for the voice channels (board-level channels
// count as trunks).
constexpr uint16_t kLineTrunk = 0;
constexpr uint16_t kLinePhoneSide = 1;

// Per-channel state, one per voice and board-level channel.
struct ChannelSlot {
  HANDLE semaphore = nullptr;
  std::atomic<int> busy{0};             // a request went through the overlapped-capable paths
  std::atomic<void*> handler{nullptr};  // the event manager's handler record
  std::atomic<int> eventsEnabled{0};
  // The event mask and ring count KLSetEvents last asked the driver for
  // (event_settings.h), given again to a driver that restarted.
  std::atomic<uint64_t> eventSettings{0};
};

class DeviceDirectory {
 public:
  // The driver start-up found (BusType).
  virtual int bus() const = 0;
  // 1 when the number names a voice or board-level channel; else logs,
  // stores KL_RET_INVALID_CHANNEL and gives 0. The audio form maps a board's
  // alias to its board-level channel first.
  virtual int validateChannel(int channel) = 0;
  virtual int validateChannelForAudio(int* channel) = 0;
  virtual int voiceChannelTotal() const = 0;
  virtual int boardTotal() const = 0;
  // The channel's line type (kLineTrunk for any number not a voice channel).
  virtual uint16_t lineTypeOf(int channel) const = 0;
  // The handle that serves the channel or the board, null when none; read
  // under a device lease (device_lease.h).
  virtual HANDLE channelDevice(int channel, bool overlapped) = 0;
  virtual HANDLE boardDevice(int board, bool overlapped) = 0;
  // The channel's slot and its own overlapped record (1 .. N + B), or null.
  virtual ChannelSlot* channelSlot(int channel) = 0;
  virtual OVERLAPPED* channelOverlapped(int channel) = 0;
  // After a request on the handles of `generation` failed because the driver
  // host that served them has gone: opens the devices start-up found again
  // and closes the old handles, unless another thread did so meanwhile. True
  // when there are newer handles to send on.
  virtual bool reopenDevices(uint64_t generation) = 0;

 protected:
  ~DeviceDirectory() = default;
};

// The library's one directory: its application object.
DeviceDirectory& deviceDirectory();

}  // namespace kldsp
