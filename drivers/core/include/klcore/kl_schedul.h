// Scheduler thread and timers.
#pragma once

#include "klcore/kl_records.h"

// The board's scheduler thread; the context is ctx->schedThread.
VOID KlSchedulThread(PVOID threadRecord);

// One data pass over the channels that play a caller's file.
NTSTATUS KlMediaScheduler(PKL_CONFIG_INFO ctx);

// One scheduler pass over a channel, and its data step alone.
VOID KlSchedul_Pass(PKL_CONFIG_INFO ctx, ULONG channel);
VOID KlSchedul_MoveData(PKL_CONFIG_INFO ctx, ULONG channel);
// One pass of a form that serves one record per pass: the next record in
// turn (its command watchdog, then its pass), and every other record's data.
VOID KlSchedul_RecordPass(PKL_CONFIG_INFO ctx);
