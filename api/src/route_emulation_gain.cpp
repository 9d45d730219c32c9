// The +8 dB codec volume step of a voice channel while it listens to the bus.
#include "board_api_app.h"
#include "kldspdll/klswitch.h"
#include "kldspdll/kltones.h"
#include "pxd_regs.h"
#include "route_emulation.h"
#include "text_log.h"

namespace kldsp {

uint32_t updateChannelVolume(int channel, int direction, int kind) {
  CBoardApiApp& app = theApp();
  if (direction != KL_ROUTE_LISTEN || (kind != kGainApply && kind != kGainTakeBack)) return kVolumeUnchanged;
  if (channel < 1 || static_cast<size_t>(channel) >= app.routedGain.size()) return kVolumeUnchanged;
  int& flag = app.routedGain[channel];
  // The flag says whether the step is in place, so applying it twice or taking back one that was
  // never applied changes nothing.
  if ((kind == kGainApply) == (flag != 0)) return kVolumeUnchanged;
  KL_PXD_REGS regs{};
  if (const uint32_t status = getPxdRegs(channel, &regs)) {
    logMessage(kLogError, "UpdateChannelVolume() ", "KLGetPxdRegs() Failed..");
    return status;
  }
  regs.volume = static_cast<int16_t>(regs.volume + (kind == kGainApply ? 8 : -8));
  if (const uint32_t status = setPxdRegs(channel, &regs)) {
    logMessage(kLogError, "UpdateChannelVolume() ", "KLSetPxdRegs() Failed..");
    return status;
  }
  // Changed only after the write, because both register calls correct the volume by this flag.
  // Applying at 0 sends 8 with the flag clear; taking back then reads 0, asks for -8 and sends 0.
  // Setting it earlier would shift the value sent.
  flag = kind == kGainApply ? 1 : 0;
  return 0;
}

void takeBackRoutedGain(const char* title) {
  CBoardApiApp& app = theApp();
  for (int c = 1; c <= app.voiceChannels && static_cast<size_t>(c) < app.routedGain.size(); ++c) {
    if (app.routedGain[c] == 0) continue;
    const uint32_t status = updateChannelVolume(c, KL_ROUTE_LISTEN, kGainTakeBack);
    // One channel's failure does not stop the others, and its flag stays set.
    if (status != 0 && status != kVolumeUnchanged) logMessage(kLogError, title, "UpdateChannelVolume() Failed..");
  }
}

// Leaves the routed-gain flags alone; takeBackRoutedGain handles those.
void clearSwitchingTables() {
  CBoardApiApp& app = theApp();
  app.listenRoutes.clear();
  app.conferenceGroups.clear();
}

}  // namespace kldsp
