// A channel's codec registers, with the routed-gain step kept out of the
// caller's view.
#include "pxd_regs.h"

#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "set_request.h"

namespace kldsp {
namespace {

constexpr uint32_t kPxdBytes = 14;

// The codec volume of a channel whose routes add gain is kept this much
// higher on the board than the caller sees it.
constexpr int kRoutedGainDb = 8;
constexpr int kMinDb = -70;
constexpr int kMaxDb = 24;

bool routedGain(int channel) {
  const CBoardApiApp& app = theApp();
  const int c = static_cast<int16_t>(channel);
  return c >= 1 && static_cast<size_t>(c) < app.routedGain.size() && app.routedGain[static_cast<size_t>(c)] != 0;
}

}  // namespace

uint32_t setPxdRegs(int32_t channel, const KL_PXD_REGS* regs) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  if (!regs || regs->volume < kMinDb || regs->volume > kMaxDb || regs->gain < kMinDb || regs->gain > kMaxDb ||
      regs->echoCancel > 1 || regs->echoTraining > 1) {
    return invalidParam(true);
  }
  KL_PXD_REGS sent = *regs;
  if (routedGain(channel)) sent.volume = static_cast<int16_t>(sent.volume + kRoutedGainDb);
  SetRequest request(channel, KLSET_SETPXD, kPxdBytes);
  request.put(4, &sent, sizeof sent);
  return request.send("KLSetPxdRegs");
}

uint32_t getPxdRegs(int32_t channel, KL_PXD_REGS* regs) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  SetRequest request(channel, KLSET_GETPXD, kPxdBytes);
  if (const uint32_t status = request.send("KLGetPxdRegs")) return status;
  if (regs) {
    request.copyTo(4, regs, sizeof *regs);
    if (routedGain(channel)) regs->volume = static_cast<int16_t>(regs->volume - kRoutedGainDb);
  }
  return 0;
}

}  // namespace kldsp
