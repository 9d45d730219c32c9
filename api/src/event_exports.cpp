// Event queue requests.
#include "board_api_app.h"
#include "driver_call.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"

using kldsp::theApp;

extern "C" uint32_t KLFlushEvents(int32_t channel) {
  kldsp::CBoardApiApp& app = theApp();
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_EVENT_REQUEST request{};
  request.channel = app.channelWord(channel);
  request.action = KLDSP_EVENT_FLUSH;
  return kldsp::CallDriver(channel, IOCTL_KLDSP_L_EVENT, &request, sizeof request, "KLFlushEvents");
}
