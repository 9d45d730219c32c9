// A channel's stops: the count its waits start from and their wake-up.
#include "klcore/kl_chan_stops.h"

VOID KlChan_StopWaits(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_RECORD rec = KlChanRec(ctx, channel);
  InterlockedIncrement(&rec->stops);
  KeSetEvent(&rec->stopEvent, 0, FALSE);
  KeSetEvent(&rec->streamEvent, 0, FALSE);
}

LONG KlChan_Stops(PKL_CONFIG_INFO ctx, ULONG channel) {
  return __atomic_load_n(&KlChanRec(ctx, channel)->stops, __ATOMIC_ACQUIRE);
}

BOOLEAN KlChan_StoppedSince(PKL_CONFIG_INFO ctx, ULONG channel, LONG stops) {
  return KlChan_Stops(ctx, channel) != stops;
}
