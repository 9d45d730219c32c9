// Link control: the media scheduler thread, the end of the link, and the
// size of the system.
#include <cstring>

#include "background_thread.h"
#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klevents.h"
#include "kldspdll/klline.h"
#include "kldspdll/kllink.h"
#include "kldspdll/klstatus.h"
#include "library_threads.h"

namespace kldsp {
namespace {

constexpr DWORD kSchedulerPauseMs = 100;
constexpr DWORD kIdleWaitMs = 1000;
constexpr DWORD kStatusPollMs = 10;
constexpr int32_t kStopChannelMode = 10;
constexpr uint32_t kChannelStateWord = 3;

// Keeps the driver's media work moving: one request for the first channel's
// device a pass.
void mediaSchedulerBody(const BackgroundThread::Control& control) {
  while (control.running()) {
    uint16_t block = 0;  // not read by the driver
    callDriver(1, IOCTL_KLDSP_L_MEDIASCHEDULER, &block, sizeof block, "media_schedular");
    control.pause(kSchedulerPauseMs);
  }
}

// Made on first use and destroyed only when the library is unloaded
// (discardMediaScheduler): the library's end of life may come after static
// destructors.
BackgroundThread*& mediaThreadPointer() {
  static auto* thread = new BackgroundThread(mediaSchedulerBody);
  return thread;
}
BackgroundThread& mediaThread() { return *mediaThreadPointer(); }

// Asks for the channel's status until it reports the channel idle: false
// when it was not idle within kIdleWaitMs.
bool waitUntilIdle(int channel) {
  const DWORD start = GetTickCount();
  for (;;) {
    KL_CHANNEL_STATUS status{};
    if (KLGetStatus(channel, &status) == 0 && status.words[kChannelStateWord] == 0) return true;
    if (DWORD(GetTickCount() - start) > kIdleWaitMs) return false;
    Sleep(kStatusPollMs);
  }
}

}  // namespace

void releaseMediaScheduler() { mediaThread().stop(); }

void discardMediaScheduler() {
  delete mediaThreadPointer();
  mediaThreadPointer() = nullptr;
}

}  // namespace kldsp

using kldsp::theApp;

extern "C" uint32_t KLStartLink() {
  // Without a driver there is nothing to keep moving.
  if (theApp().busType != kldsp::kBusNone) kldsp::mediaThread().start();
  return 0;
}

extern "C" uint32_t KLStopLink() {
  kldsp::haltEventManager();
  kldsp::mediaThread().stop();
  kldsp::CBoardApiApp& app = theApp();
  for (int c = 1; c <= app.voiceChannels; ++c) {
    kldsp::ChannelSlot* slot = app.channelSlot(c);
    if (!slot || !slot->busy.load()) continue;
    KLStopCh(c, kldsp::kStopChannelMode);
    KLOnHook(c);
    slot->busy = 0;
  }
  for (int c = 1; c <= app.voiceChannels; ++c) {
    if (!kldsp::waitUntilIdle(c)) return KL_RET_WAIT_TIMEOUT;
  }
  KLEventControl(KL_GLOBAL_EVENTS_OFF);
  return 0;
}

extern "C" uint32_t KLCheckLink(KL_SYSTEM_INFO* info) {
  if (!info) return KL_RET_INVALID_PARAM;
  kldsp::CBoardApiApp& app = theApp();
  if (app.busType == kldsp::kBusPci) {
    *info = app.systemInfo;
    return 0;
  }
  KLDSP_CHECK_REQUEST check{};
  const uint32_t status = kldsp::callDriver(0, IOCTL_KLDSP_L_CHECK, &check, sizeof check, "KLCheckLink");
  if (status != 0) return status;
  std::memset(info, 0, sizeof *info);
  info->words[1] = check.lineTime;
  info->words[2] = check.extraChannels;
  info->words[3] = check.boardChannels;
  info->words[4] = check.channels;
  info->words[5] = check.one;
  info->words[6] = check.firstOwnSlot;
  info->words[7] = check.firstBoardRecord;
  info->words[8] = check.busRecords;
  info->words[9] = check.boardMode;
  info->words[10] = check.confGroups;
  info->words[11] = check.totalSlots;
  return 0;
}
