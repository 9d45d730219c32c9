// A channel's stops: the count its waits start from, and the wake-up of
// every wait on it.
#pragma once

#include "klcore/kl_records.h"

// A stop of the channel: ends every wait on it (the worker's and the
// callers' stream waits), whatever the operation's own state says.
VOID KlChan_StopWaits(PKL_CONFIG_INFO ctx, ULONG channel);
// The stop count a wait starts with, and whether a stop came since.
LONG KlChan_Stops(PKL_CONFIG_INFO ctx, ULONG channel);
BOOLEAN KlChan_StoppedSince(PKL_CONFIG_INFO ctx, ULONG channel, LONG stops);
