// Switching requests.
#include "board_api_app.h"
#include "driver_call.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"

using kldsp::theApp;

extern "C" uint32_t KLMVIPSwitch(int32_t channel, int32_t slot, int32_t mode) {
  kldsp::CBoardApiApp& app = theApp();
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_SET_ROUTE_REQUEST request{};
  request.channel = app.channelWord(channel);
  request.action = KLSET_MVIPSWITCH;
  request.slot = static_cast<uint16_t>(slot);
  request.mode = static_cast<uint8_t>(mode);
  return kldsp::CallDriver(channel, IOCTL_KLDSP_L_SET, &request, sizeof request, "KLMVIPSwitch");
}
