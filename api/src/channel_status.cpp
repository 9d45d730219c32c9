// A channel's status block, whole or its last termination alone.
#include "block_fields.h"
#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klline.h"
#include "kldspdll/klstatus.h"
#include "text_log.h"

using kldsp::theApp;

namespace {

// Reply byte of the last termination's event code.
constexpr size_t kLastTermAt = 7;

// The same structure carries the request out and the reply back. Clearing it first keeps an
// earlier reply from being mistaken for this one.
uint32_t readStatus(int channel, KLDSP_CHANSTAT_REQUEST* request, const char* title) {
  *request = KLDSP_CHANSTAT_REQUEST{};
  request->channel = theApp().channelWord(channel);
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_CHANSTAT, request, sizeof *request, title);
}

}  // namespace

extern "C" {

uint32_t KLGetStatus(int32_t channel, KL_CHANNEL_STATUS* status) {
  int c = channel;
  // Resolves an alias into c, so the code below must use c and not the argument.
  if (const uint32_t result = kldsp::checkAliasChannelArgument(&c)) return result;
  kldsp::logMessage(kldsp::kLogInfo, "KLGetStatus", "Channel %d\n", c);
  KLDSP_CHANSTAT_REQUEST request;
  const uint32_t result = readStatus(c, &request, "KLGetStatus");
  // A null status pointer is no error: the driver is still asked, and only the result of that
  // request is returned.
  if (result != 0 || !status) return result;
  using kldsp::blockByte;
  using kldsp::blockWord;
  // Reply fields sit at odd offsets as well, so they are read by byte position.
  const void* reply = &request;
  *status = KL_CHANNEL_STATUS{};
  status->words[1] = blockWord(reply, 2);
  status->words[2] = blockByte(reply, 4);
  status->words[3] = blockByte(reply, 6);
  status->words[4] = blockWord(reply, kLastTermAt);
  // Two reply words joined, the earlier one on top: 0x0001 and 0x0002 give 0x00010002.
  status->words[5] = blockWord(reply, 9) << 16 | blockWord(reply, 11);
  status->words[6] = blockByte(reply, 13);
  status->words[7] = blockWord(reply, 14);
  status->words[8] = blockByte(reply, 16);
  status->words[9] = blockWord(reply, 17);
  return 0;
}

uint32_t KLGetLastTerm(int32_t channel) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_CHANSTAT_REQUEST request;
  // A failed read is reported as all ones instead of the driver's status, while a bad channel
  // returns its status above.
  if (readStatus(channel, &request, "KLGetLastTerm") != 0) return 0xFFFFFFFFu;
  return kldsp::blockWord(&request, kLastTermAt);
}

}  // extern "C"
