// Scheduler thread and timers.
#pragma once

#include "klcore/kl_records.h"

// The board's scheduler thread; the context is ctx->schedThread.
VOID KlSchedulThread(PVOID threadRecord);

// Boards of a form that serves every channel each pass, served by one
// scheduler thread: each pass walks the boards in the order they joined and
// every channel of each in turn, so one wake-up serves them all.
typedef struct _KL_SCHED_GROUP {
  KL_THREAD thread;  // runs while a board is in the group
  KSEMAPHORE gate;   // held by a pass and by a join or leave
  ULONG passMs;      // the first board's pass interval
  ULONG count;
  PKL_CONFIG_INFO boards[KL_MAX_BOARDS];
} KL_SCHED_GROUP, *PKL_SCHED_GROUP;

// Adds a board to the group, starting its thread with the first; joins and
// leaves come one at a time (the driver entry, the unload).
NTSTATUS KlSchedul_Join(PKL_SCHED_GROUP group, PKL_CONFIG_INFO ctx);
// Takes a board out (nothing when it is not in); returns once no pass
// serves it. The last board's leave ends the thread.
VOID KlSchedul_Leave(PKL_SCHED_GROUP group, PKL_CONFIG_INFO ctx);

// One data pass over the channels that play a caller's file.
NTSTATUS KlMediaScheduler(PKL_CONFIG_INFO ctx);

// One scheduler pass over a channel, and its data step alone.
VOID KlSchedul_Pass(PKL_CONFIG_INFO ctx, ULONG channel);
VOID KlSchedul_MoveData(PKL_CONFIG_INFO ctx, ULONG channel);
// One pass of a form that serves one record per pass: the next record in
// turn (its command watchdog, then its pass), and every other record's data.
VOID KlSchedul_RecordPass(PKL_CONFIG_INFO ctx);
