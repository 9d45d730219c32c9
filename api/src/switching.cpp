// Switching requests: routes, MVIP switching, joins and points, the switch
// as a whole, and the channel's output volume.
#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/klswitch.h"
#include "route_emulation.h"
#include "text_log.h"

using kldsp::kLogError;
using kldsp::kLogInfo;
using kldsp::logMessage;
using kldsp::theApp;

namespace {

#pragma pack(push, 1)
// A SET sub-function with one 16-bit operand.
struct SetWordRequest {
  uint16_t channel;
  uint16_t action;
  int16_t value;
};
#pragma pack(pop)
// The struct goes to the driver as raw bytes, so it must stay three packed 16-bit fields: 2 + 2 +
// 2 = 6.
static_assert(sizeof(SetWordRequest) == 6);

// The request of a two-channel switching export on the ISA driver.
template <typename Request>
uint32_t sendPair(int channel, uint32_t code, Request request, const char* title) {
  // The request is taken by value, so callers can pass a temporary and the block lives until
  // callDriver returns.
  return kldsp::callDriver(channel, code, &request, sizeof request, title);
}

// The stop and split-all requests: one without a block to the ISA driver,
// one per board otherwise. Every board is asked; the first failure counts.
// Either way the switch's routes are gone, and with them the volume steps.
uint32_t stopSwitch(uint32_t code, const char* title) {
  // Refused before any board is asked or any table is touched, so this failure leaves the routes
  // as they were.
  if (!kldsp::validateBusType()) {
    SetLastError(KL_RET_NOT_STARTED);
    return KL_RET_NOT_STARTED;
  }
  kldsp::CBoardApiApp& app = theApp();
  uint32_t first = 0;
  if (app.busType == kldsp::kBusIsa) {
    first = kldsp::callDriver(0, code, nullptr, 0, title);
  } else {
    for (int k = 0; k < app.boardCount; ++k) {
      // Built anew for each board, because the block carries the board's own index next to the
      // total count.
      KLDSP_MUX_BOARD_REQUEST request{static_cast<uint8_t>(app.boardCount), static_cast<uint8_t>(k)};
      const uint32_t status = kldsp::callBoard(k, code, &request, sizeof request, title);
      // Keeps the earliest failure without ending the loop: results of 0, 5 and 7 return 5, and
      // the third board has still been asked.
      if (first == 0) first = status;
    }
  }
  // Both steps run whatever the drivers answered, so a caller may get an error and still find the
  // tables cleared. The gain is taken back first, before the tables are emptied.
  kldsp::takeBackRoutedGain("KLStopMUX() ");
  kldsp::clearSwitchingTables();
  return first;
}

}  // namespace

extern "C" uint32_t KLSetRoute(int32_t channel, int32_t slot, int32_t direction) {
  return kldsp::setRoute(channel, slot, direction);
}

extern "C" uint32_t KLResetRoute(int32_t channel, int32_t slot, int32_t direction) {
  return kldsp::resetRoute(channel, slot, direction);
}

// Slot and mode are not range-checked here: the low 16 bits of the slot and the low 8 bits of the
// mode are what the driver receives.
extern "C" uint32_t KLMVIPSwitch(int32_t channel, int32_t slot, int32_t mode) {
  kldsp::CBoardApiApp& app = theApp();
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_SET_ROUTE_REQUEST request{};
  request.channel = app.channelWord(channel);
  request.action = KLSET_MVIPSWITCH;
  request.slot = static_cast<uint16_t>(slot);
  request.mode = static_cast<uint8_t>(mode);
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_SET, &request, sizeof request, "KLMVIPSwitch");
}

// Both channels are checked before anything is sent, and the first bad one decides the status. On
// the PCI bus the join is carried out by routeJoin; on another bus type it goes to the driver as
// one request.
extern "C" uint32_t KLJoin(int32_t channel1, int32_t channel2) {
  int a = 0, b = 0;
  if (const uint32_t status = kldsp::checkAudioChannel(channel1, &a)) return status;
  if (const uint32_t status = kldsp::checkAudioChannel(channel2, &b)) return status;
  if (theApp().busType == kldsp::kBusPci) return kldsp::routeJoin(a, b);
  // The block counts channels from 0 while a and b count from 1, so a = 1 and b = 2 are sent as 0
  // and 1. The device is still chosen with the 1-based a.
  return sendPair(a, IOCTL_KLDSP_L_JOIN, KLDSP_JOIN_REQUEST{static_cast<uint16_t>(a - 1), static_cast<uint16_t>(b - 1)},
                  "KLJoin");
}

// Counterpart of KLJoin, with the same checks, the same choice by bus type and the same 0-based
// block.
extern "C" uint32_t KLSplit(int32_t channel1, int32_t channel2) {
  int a = 0, b = 0;
  if (const uint32_t status = kldsp::checkAudioChannel(channel1, &a)) return status;
  if (const uint32_t status = kldsp::checkAudioChannel(channel2, &b)) return status;
  if (theApp().busType == kldsp::kBusPci) return kldsp::routeSplit(a, b);
  return sendPair(a, IOCTL_KLDSP_L_SPLIT,
                  KLDSP_JOIN_REQUEST{static_cast<uint16_t>(a - 1), static_cast<uint16_t>(b - 1)}, "KLSplit");
}

// The two arguments are not interchangeable: the listener comes first in the block, and its
// channel also selects the device that gets the request.
extern "C" uint32_t KLSetPoint(int32_t listener, int32_t talker) {
  int l = 0, t = 0;
  if (const uint32_t status = kldsp::checkAudioChannel(listener, &l)) return status;
  if (const uint32_t status = kldsp::checkAudioChannel(talker, &t)) return status;
  if (theApp().busType == kldsp::kBusPci) return kldsp::routeSetPoint(l, t);
  return sendPair(l, IOCTL_KLDSP_L_SET_NODE,
                  KLDSP_NODE_REQUEST{0, static_cast<uint16_t>(l - 1), static_cast<uint16_t>(t - 1)}, "KLSetPoint");
}

// Must keep the argument order of KLSetPoint, listener before talker, for the request to name the
// same point.
extern "C" uint32_t KLResetPoint(int32_t listener, int32_t talker) {
  int l = 0, t = 0;
  if (const uint32_t status = kldsp::checkAudioChannel(listener, &l)) return status;
  if (const uint32_t status = kldsp::checkAudioChannel(talker, &t)) return status;
  if (theApp().busType == kldsp::kBusPci) return kldsp::routeResetPoint(l, t);
  return sendPair(l, IOCTL_KLDSP_L_RESET_NODE,
                  KLDSP_NODE_REQUEST{0, static_cast<uint16_t>(l - 1), static_cast<uint16_t>(t - 1)}, "KLResetPoint");
}

extern "C" uint32_t KLStartMUX(uint16_t* reply) {
  uint8_t block[1] = {0};
  const uint32_t status = kldsp::callBoard(0, IOCTL_KLDSP_L_START_MUX, block, sizeof block, "KLStartMUX");
  // The driver answers with a single byte, so the 16-bit result is at most 255. On failure the
  // caller's variable is left untouched.
  if (status == 0 && reply) *reply = block[0];
  return status;
}

extern "C" uint32_t KLStopMUX() { return stopSwitch(IOCTL_KLDSP_L_STOP_MUX, "KLStopMux"); }

extern "C" uint32_t KLSplitAll() { return stopSwitch(IOCTL_KLDSP_L_SPLIT_ALL, "KLSplitAll"); }

extern "C" uint32_t KLSetVolume(int32_t channel, int32_t volume) {
  kldsp::CBoardApiApp& app = theApp();
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  const int c = static_cast<int16_t>(channel);
  // The voice-channel test must come first, since it guards the index into routedGain.
  const bool stepped = kldsp::isVoiceChannel(c) && app.routedGain[c] != 0;
  // While a routed gain is recorded for the channel, 8 is added to the requested volume: -2 goes
  // out as 6. Without one it goes out as -2.
  SetWordRequest request{app.channelWord(c), KLSET_VOLUME, static_cast<int16_t>(volume + (stepped ? 8 : 0))};
  const uint32_t status = kldsp::callDriver(c, IOCTL_KLDSP_L_SET, &request, sizeof request, "KLSetVolume");
  if (status != 0) logMessage(kLogError, "KLSetVolume() ", "CallDriver() Failed..");
  return status;
}

// Unlike KLSetVolume, this sends the caller's number unadjusted, whatever routedGain holds.
extern "C" uint32_t KLStepVolume(int32_t channel, int32_t step) {
  kldsp::CBoardApiApp& app = theApp();
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  SetWordRequest request{app.channelWord(channel), KLSET_STEPVOLUME, static_cast<int16_t>(step)};
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_SET, &request, sizeof request, "KLStepVolume");
}
