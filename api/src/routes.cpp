// Single bus routes: the route requests, with the codec volume step of a
// voice channel that listens to the bus.
#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/klswitch.h"
#include "route_emulation.h"
#include "text_log.h"

namespace kldsp {
namespace {

uint32_t sendRoute(int channel, uint16_t action, int32_t slot, int32_t direction, const char* title) {
  KLDSP_SET_ROUTE_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  request.action = action;
  request.slot = static_cast<uint16_t>(slot);
  request.mode = static_cast<uint8_t>(direction);
  logMessage(kLogInfo, title, "Sending chan %d slot %d direction %d\n", channel, slot, direction);
  return callDriver(channel, IOCTL_KLDSP_L_SET, &request, sizeof request, title);
}

// kVolumeUnchanged is a normal outcome, as for a talk route, so it must not be logged as a
// failure.
void logGainFailure(uint32_t result, const char* title, const char* text) {
  if (result != 0 && result != kVolumeUnchanged) logMessage(kLogError, title, "%s", text);
}

}  // namespace

bool isVoiceChannel(int channel) { return channel >= 1 && channel <= theApp().voiceChannels; }

uint32_t checkAudioChannel(int32_t channel, int* mapped) {
  *mapped = channel;
  // The check works on the copy in place, so callers must go on with the mapped channel and not
  // with the argument they were given.
  return checkAliasChannelArgument(mapped);
}

// Raises the volume first, then sends the route, then records it. A volume failure is only logged:
// the route is still tried, and its status alone is the result.
uint32_t setRoute(int32_t channel, int32_t slot, int32_t direction) {
  logMessage(kLogInfo, "KLSetRoute", "Received chan %d slot %d direction %d\n", channel, slot, direction);
  int c = 0;
  if (const uint32_t status = checkAudioChannel(channel, &c)) return status;
  const bool voice = isVoiceChannel(c);
  const uint32_t gain = voice ? updateChannelVolume(c, direction, kGainApply) : kVolumeUnchanged;
  logGainFailure(gain, "KLSetRoute() ", "UpdateChannelVolume() Failed..before CallDriver()");
  const uint32_t status = sendRoute(c, KLSET_SETROUTE, slot, direction, "KLSetRoute");
  if (status == 0) {
    // Recorded only once the driver has accepted the route, since resetRoute relies on this table
    // to decide whether the volume step may go.
    if (voice && direction == KL_ROUTE_LISTEN) theApp().listenRoutes.add(c, slot);
    return 0;
  }
  // Zero means this very call raised the volume. If an earlier listen route had raised it, the
  // result was kVolumeUnchanged and the step must stay for that route.
  if (gain == 0) {
    logGainFailure(updateChannelVolume(c, direction, kGainTakeBack), "KLSetRoute() ",
                   "UpdateChannelVolume() Failed..after CallDriver()");
  }
  return status;
}

uint32_t resetRoute(int32_t channel, int32_t slot, int32_t direction) {
  logMessage(kLogInfo, "KLResetRoute", "Received chan %d slot %d direction %d\n", channel, slot, direction);
  int c = 0;
  if (const uint32_t status = checkAudioChannel(channel, &c)) return status;
  const bool voice = isVoiceChannel(c);
  // The step stays while the channel still listens to another slot.
  const bool lastListen = voice && !theApp().listenRoutes.listensBesides(c, slot);
  // A channel listening to slots 5 and 7 keeps the step when 7 is reset and loses it when 5
  // follows. Resetting a talk route never touches the volume, because updateChannelVolume acts on
  // the listen direction only.
  const uint32_t gain = lastListen ? updateChannelVolume(c, direction, kGainTakeBack) : kVolumeUnchanged;
  logGainFailure(gain, "KLResetRoute() ", "UpdateChannelVolume() Failed..before CallDriver()");
  const uint32_t status = sendRoute(c, KLSET_RESETROUTE, slot, direction, "KLResetRoute");
  if (status == 0) {
    if (voice && direction == KL_ROUTE_LISTEN) theApp().listenRoutes.remove(c, slot);
    return 0;
  }
  // The route is still in place after a failed request, so a step taken back above is put on
  // again. The table entry was not removed either, which keeps both in agreement.
  if (gain == 0) {
    logGainFailure(updateChannelVolume(c, direction, kGainApply), "KLResetRoute() ",
                   "UpdateChannelVolume() Failed..after CallDriver()");
  }
  return status;
}

}  // namespace kldsp
