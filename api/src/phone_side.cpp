// Phone-side channel requests.
#include "board_api_app.h"
#include "driver_call.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"
#include "text_log.h"

using kldsp::theApp;

extern "C" uint32_t ZRQL_Query(int32_t channel, uint16_t* lineType) {
  kldsp::CBoardApiApp& app = theApp();
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  ZRQL_CONTROL_REQUEST request{};
  request.channel = app.channelWord(channel);
  request.parameter = ZRQL_CONTROL_LINETYPE;
  const uint32_t status = kldsp::CallDriver(channel, IOCTL_ZRQL_CONTROL, &request, sizeof request, "ZRQL_Query");
  if (status != 0) return status;
  if (lineType) *lineType = request.result;
  kldsp::LogMessage(kldsp::kLogInfo, "ZRQL_Query", "I---Channel  %d Channel Type %d", channel, request.result);
  kldsp::LogMessage(kldsp::kLogInfo, "ZRQL_Query", "2--Channel  %d Channel Type %d", channel, request.result);
  return 0;
}
