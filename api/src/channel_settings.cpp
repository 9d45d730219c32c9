// A channel's settings: its event mask and ring count, parameters, default
// call-progress mode, termination and monitor masks and gain.
#include <cstring>

#include "board_api_app.h"
#include "driver_call.h"
#include "event_settings.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klline.h"
#include "kldspdll/klstatus.h"

using kldsp::theApp;

namespace {

// Every setting block is this long whatever its sub-function; the value
// sits at its own offset and every other byte is 0.
constexpr size_t kSettingBlockBytes = 171;

uint32_t sendSetting(int channel, uint16_t action, size_t at, int32_t value, const char* title) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  uint8_t block[kSettingBlockBytes] = {};
  const uint16_t fields[2] = {theApp().channelWord(channel), action};
  std::memcpy(block, fields, sizeof fields);
  const uint16_t word = static_cast<uint16_t>(value);
  std::memcpy(block + at, &word, sizeof word);
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_SET, block, sizeof block, title);
}

}  // namespace

extern "C" {

uint32_t KLSetEvents(int32_t channel, int32_t eventMask, int32_t numRings) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  const uint64_t settings = kldsp::keptEventSettings(eventMask, numRings);
  // Kept before it is sent: a driver that restarts after this request went
  // out, or while it goes, is given it by the reopen.
  const int c = static_cast<int16_t>(channel);
  if (c <= theApp().voiceChannels) {
    if (kldsp::ChannelSlot* slot = theApp().channelSlot(c)) slot->eventSettings = settings;
  }
  KLDSP_SET_EVENTS_REQUEST request = kldsp::eventSettingsRequest(theApp().channelWord(channel), settings);
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_SET_EVENTS, &request, sizeof request, "KLSetEvents");
}

uint32_t KLSetParam(int32_t channel, int32_t id, int32_t value) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_SET_PAR_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  request.id = static_cast<uint16_t>(id);
  request.value = static_cast<uint16_t>(value);
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_SET_PAR, &request, sizeof request, "KLSetParam");
}

uint32_t KLSetDefCPM(int32_t channel, int32_t mode) {
  return sendSetting(channel, KLSET_DEFCPM, 4, mode, "KLSetDefCPM");
}

uint32_t KLSetTerm(int32_t channel, int32_t termMask) {
  return sendSetting(channel, KLSET_TERM, 163, termMask, "KLSetTerm");
}

uint32_t KLSetMoni(int32_t channel, int32_t moniMask) {
  return sendSetting(channel, KLSET_MONI, 165, moniMask, "KLSetMoni");
}

uint32_t KLSetGain(int32_t channel, int32_t gain) { return sendSetting(channel, KLSET_GAIN, 167, gain, "KLSetGain"); }

uint32_t KLStepGain(int32_t channel, int32_t step) {
  return sendSetting(channel, KLSET_STEPGAIN, 169, step, "KLStepGain");
}

}  // extern "C"
