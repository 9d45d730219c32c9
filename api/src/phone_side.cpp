// Phone-side channels: the tones a channel plays to its telephone set, the
// tone definitions, the channel's parameters and its line type.
#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/kltones.h"
#include "text_log.h"

using kldsp::theApp;

namespace {

// Both tone exports end here, and only the control code tells starting from stopping. The line
// type is checked before the request is built, so a channel that fails the check gets its status
// back and nothing reaches the driver.
uint32_t sendTone(int32_t channel, int32_t toneId, uint32_t code, const char* title) {
  if (const uint32_t status = kldsp::checkLineTypeArgument(channel, kldsp::kLinePhoneSide)) return status;
  ZRQL_TONE_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  request.toneId = static_cast<uint16_t>(toneId);
  return kldsp::callDriver(channel, code, &request, sizeof request, title);
}

}  // namespace

extern "C" uint32_t ZRQL_Send(int32_t channel, int32_t toneId) {
  return sendTone(channel, toneId, IOCTL_ZRQL_SENDTONE, "ZRSN_Send");
}

extern "C" uint32_t ZRQL_StopSend(int32_t channel, int32_t toneId) {
  return sendTone(channel, toneId, IOCTL_ZRQL_STOPPLAYTONE, "ZRQL_StopSend");
}

// There is no channel to check, because a definition belongs to a tone id and not to a channel.
// The pointer has to be tested first, since the definition is copied out of it into the request.
extern "C" uint32_t ZRQL_ToneParams(int32_t toneId, const ZRQL_TONE_PARAMS* params) {
  if (!params) return KL_RET_INVALID_PARAM;
  ZRQL_TONE_PARAMS_REQUEST request{};
  request.toneId = static_cast<uint16_t>(toneId);
  request.params = *params;
  // The driver call sends the definition to every board.
  return kldsp::callDriver(1, IOCTL_ZRQL_TONE_PARAMS, &request, sizeof request, "ZRQL_ToneParams");
}

// Shares its control code with ZRQL_Query; the parameter number in the request is what tells the
// driver which setting is meant. Parameter and value each travel as their low 16 bits.
extern "C" uint32_t ZRQL_Parameters(int32_t channel, int32_t parameter, int32_t value) {
  if (const uint32_t status = kldsp::checkLineTypeArgument(channel, kldsp::kLinePhoneSide)) return status;
  ZRQL_CONTROL_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  request.parameter = static_cast<uint16_t>(parameter);
  request.value = static_cast<uint16_t>(value);
  return kldsp::callDriver(channel, IOCTL_ZRQL_CONTROL, &request, sizeof request, ",ZRQL_Parameters");
}

// Uses the plain channel check and not the phone-side one, so a channel can be asked for its line
// type before the caller knows what it is.
extern "C" uint32_t ZRQL_Query(int32_t channel, uint16_t* lineType) {
  kldsp::CBoardApiApp& app = theApp();
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  ZRQL_CONTROL_REQUEST request{};
  request.channel = app.channelWord(channel);
  request.parameter = ZRQL_CONTROL_LINETYPE;
  const uint32_t status = kldsp::callDriver(channel, IOCTL_ZRQL_CONTROL, &request, sizeof request, "ZRQL_Query");
  if (status != 0) return status;
  // The driver answers in the same block that carried the question, so the result is read only
  // after a zero status. A null lineType is allowed; the type is then only logged.
  if (lineType) *lineType = request.result;
  kldsp::logMessage(kldsp::kLogInfo, "ZRQL_Query", "I---Channel  %d Channel Type %d", channel, request.result);
  kldsp::logMessage(kldsp::kLogInfo, "ZRQL_Query", "2--Channel  %d Channel Type %d", channel, request.result);
  return 0;
}
