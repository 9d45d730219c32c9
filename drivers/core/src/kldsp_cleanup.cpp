// The cleanup of a closed file: the channels where a request of the file
// still runs, or whose work the file started and owns, are stopped.
#include <hapi/hapi.h>

#include "klcore/kl_api.h"
#include "klcore/kl_chan.h"
#include "klcore/kl_chan_stops.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_kldsp.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_queue.h"

namespace {

// Work of the kinds a request starts and leaves running: a stream, a play
// of the caller's file, a call string. It belongs to the owner file. The
// state and the stream mode are the deferred routine's too.
bool OwnedWorkRunning(PKL_CONFIG_INFO ctx, ULONG ch) {
  const PKL_CHANNEL_EXT ext = KlChn(ctx, ch);
  KlIsrLock lock(ctx);
  const UCHAR state = ext->status.state;
  return ext->op.streamMode != 0 || state == CHST_REC_STREAM || state == CHST_PLAY_STREAM ||
         state == CHST_REC_STREAM_WAIT || (state == CHST_PLAY_FILE && ext->op.callerMedia) || state == CHST_CALL;
}

// The cleanup's stop of one channel: its stream, then its operation.
VOID StopForCleanup(PKL_CONFIG_INFO ctx, ULONG ch) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, ch);
  KlIsrLock lock(ctx);
  const UCHAR mode = ext->op.streamMode;
  if (mode != 0) {
    const bool play = mode == 1 || mode == 6;
    KlCmd_HAPICMDSent(ctx, ch, play ? hapi::HAPI_PLAY_STOP : hapi::HAPI_RECORD_STOP, 1, 0);
    ext->op.streamMode = 0;
  }
  lock.Unlock();
  if (mode != 0) {
    KlQueue_PutEvent(ctx, ch, EVT_STREAM_END, 0, 0);
    WaveQueue_PutEvent(ctx, ch, EVT_STREAM_END, 0);
  }
  KlApi_ChanStop(ctx, ch);
  WaveQueue_PutEvent(ctx, ch, EVT_STOP, 0);
  KlChan_StopWaits(ctx, ch);
}

}  // namespace

VOID KLDSP_Cleanup(PKL_CONFIG_INFO ctx, PFILE_OBJECT file) {
  if (!ctx->chn || !ctx->chanExt) return;
  for (ULONG ch = 0; ch < ULONG(ctx->channels) + ctx->extraChannels; ++ch) {
    PKL_CHANNEL_RECORD rec = KlChanRec(ctx, ch);
    bool running, owned;
    {
      KlCancelLock lock;
      running = rec->currentIrp != NULL && IoGetCurrentIrpStackLocation(rec->currentIrp)->FileObject == file;
      owned = rec->ownerFile == file;
      if (owned) rec->ownerFile = NULL;
    }
    if (running || (owned && OwnedWorkRunning(ctx, ch))) StopForCleanup(ctx, ch);
  }
}
