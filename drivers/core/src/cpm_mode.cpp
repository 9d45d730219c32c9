// A channel's call-progress mode in effect.
#include "klcore/kl_cpm_mode.h"

#include <cstring>

// Puts the requested mode into effect, doing nothing if it already is. Entering analysis first
// clears the ringback flag, the last result and the levels. The caller holds the ISR lock.
BOOLEAN KlCpm_UpdateCPMmode_Locked(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (channel >= KlChannelCount(ctx)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  if (op.cpmModeSet == op.cpmMode) return TRUE;
  if (op.cpmMode == KLDSP_CPM_ANALYSIS) {
    ext->status.lineStatus &= UCHAR(~KLDSP_LINE_RINGBACK);
    std::memset(&ext->cpmResult, 0, sizeof(ext->cpmResult));
    ext->noiseLevel = ext->silLevel = ext->silLevelPrev = 0;
  }
  op.cpmModeSet = op.cpmMode;
  return TRUE;
}
