// The per-channel tables: one slot (semaphore, busy flag, handler) and one
// overlapped record per voice and board-level channel.
#if KL_SANITIZER == 1
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "board_api_app.h"
#include "device_lease.h"
#include "driver_call.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klevents.h"
#include "kldspdll/klstatus.h"

namespace kldsp {
namespace {

// Overlapped records of unloaded tables. A request still queued in a driver
// when the library unloads completes later into its record, so the records
// are kept for the life of the process instead of being freed.
std::vector<std::unique_ptr<OVERLAPPED[]>>& retiredRecords() {
  static auto* records = new std::vector<std::unique_ptr<OVERLAPPED[]>>;
#if KL_SANITIZER == 1
  __lsan_ignore_object(records);
#endif
  return *records;
}
std::mutex gRetiredLock;
std::mutex& retiredLock() { return gRetiredLock; }

}  // namespace

bool CBoardApiApp::createChannelTables(int count, bool flushEvents) {
  freeChannelTables();
  slots.reset(new (std::nothrow) ChannelSlot[count > 0 ? count : 1]);
  if (!slots) {
    SetLastError(KL_RET_NO_MEM);
    return false;
  }
  channelTableSize = count;
  for (int i = 0; i < count; ++i) {
    slots[i].semaphore = CreateSemaphoreA(nullptr, 1, 1, nullptr);
    if (!slots[i].semaphore) return false;
    if (flushEvents && i < voiceChannels) KLFlushEvents(i + 1);
  }
  overlappedRecords.reset(new (std::nothrow) OVERLAPPED[count > 0 ? count : 1]());
  if (!overlappedRecords) {
    SetLastError(KL_RET_NO_MEM);
    return false;
  }
  if (osKind == kOsWindows95 || osKind == kOsWindows98) {
    for (int i = 0; i < count; ++i) {
      overlappedRecords[i].hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      if (!overlappedRecords[i].hEvent) return false;
    }
  }
  return true;
}

void CBoardApiApp::stopOutstandingRequests() {
  // A busy channel may have requests queued in the driver: stop them, so the
  // driver ends them now instead of playing on for a process that has gone.
  for (int c = 1; c <= voiceChannels; ++c) {
    ChannelSlot* slot = channelSlot(c);
    if (!slot || !slot->busy.exchange(0)) continue;
    KLDSP_CHANNEL_REQUEST stop{channelWord(c)};
    DWORD returned = 0;
    const DeviceLease lease;
    DeviceIoControl(channelDevice(c, false), IOCTL_KLDSP_L_STOP, &stop, sizeof stop, &stop, sizeof stop, &returned,
                    nullptr);
  }
}

bool CBoardApiApp::initChannelTables(int voice, int boardsFound) {
  systemInfo = KL_SYSTEM_INFO{};
  systemInfo.words[2] = static_cast<uint32_t>(boardsFound);
  systemInfo.words[3] = static_cast<uint32_t>(boardsFound);
  systemInfo.words[4] = static_cast<uint32_t>(voice);
  systemInfo.words[6] = 1;
  return createChannelTables(voice + boardsFound, false);
}

bool CBoardApiApp::initIsaChannelTables() { return createChannelTables(voiceChannels + boardCount, true); }

void CBoardApiApp::freeChannelTables() {
  if (slots) {
    for (int i = 0; i < channelTableSize; ++i) {
      if (slots[i].semaphore) CloseHandle(slots[i].semaphore);
    }
  }
  if (overlappedRecords) {
    for (int i = 0; i < channelTableSize; ++i) {
      if (overlappedRecords[i].hEvent) CloseHandle(overlappedRecords[i].hEvent);
    }
  }
  slots.reset();
  if (overlappedRecords) {
#if KL_SANITIZER == 1
    __lsan_ignore_object(overlappedRecords.get());  // kept on purpose
#endif
    std::lock_guard guard(retiredLock());
    retiredRecords().push_back(std::move(overlappedRecords));
  }
  channelTableSize = 0;
}

}  // namespace kldsp
