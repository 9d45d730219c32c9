// Channel request queue and worker thread; the synchronous channel functions.
#pragma once

#include "klcore/kl_control.h"
#include "klcore/kl_records.h"

// Queues a request on its channel (channel word of the system buffer):
// STATUS_PENDING, STATUS_CANCELLED for a request already cancelled, or
// KL_RET_INVALID_CHANNEL.
NTSTATUS KlChan_IrpArrived(PKL_CONFIG_INFO ctx, PIRP irp);
// A request that is carried out even when cancelled while it waits in the
// queue: a hook change, which a program that exits at once after sending it
// must not leave undone. Queued while the channel's worker takes requests,
// it gets no cancel routine, runs in its turn and completes cancelled; a
// stop of the channel still takes it from the queue.
BOOLEAN KlChan_RunsWhenCancelled(PIRP irp);
// Worker routine; the context is the channel record's thread member.
VOID KlChan_FuncThread(PVOID threadRecord);

// A queued request as the worker runs it.
typedef struct _KL_CHANNEL_JOB {
  PKL_CONFIG_INFO ctx;
  ULONG channel;
  PKL_CHANNEL_RECORD rec;
  PKL_CHANNEL_EXT ext;
  PIRP irp;
  PUCHAR buffer;
  ULONG inLength;
  ULONG outLength;
  ULONG code;
} KL_CHANNEL_JOB;

// What the worker runs for the queued control codes (the control table's
// `run` of each): the request's status.
NTSTATUS KlChan_RunHook(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunDialNorm(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunGetDigits(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunWink(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunXcpm(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunPlayTone(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunRecBuf(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunPlayBuf(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunRecDisk(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunPlayDisk(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunPlayIndex(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunPlayFileIndex(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunPlayIndexHandle(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunRecStreamBuf(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunReadStreamBuf(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunPlayStreamBuf(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunWriteStreamBuf(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunStreamIn(const KL_CHANNEL_JOB& j);
NTSTATUS KlChan_RunStreamOut(const KL_CHANNEL_JOB& j);
VOID KlQueuedIrpCancelRoutine(PDEVICE_OBJECT device, PIRP irp);
// Removes the head of the list and clears its cancel routine; called with
// the cancel spin lock held. NULL when the list is empty.
PIRP KlGetFirstIrp_Locked(PLIST_ENTRY list);
// Whether the request was cancelled (its flag read under the cancel spin lock).
BOOLEAN KlIrpCancelled(PIRP irp);
// The request starts work on the channel that outlives it (a stream, a
// caller's file play, a call): its file's cleanup ends that work.
VOID KlChan_SetOwner(PKL_CONFIG_INFO ctx, ULONG channel, PIRP irp);
// Cancels every queued request (newest first) and, with flag 0, marks the
// running one cancelled. Returns the number of cancelled hook requests.
ULONG KlCancelAllIrps(PDEVICE_OBJECT device, PLIST_ENTRY list, PIRP* currentSlot, ULONG flag);

// IOCTL_KLDSP_L_PLAY_INDEXHANDLE carries file handles of the caller. In the
// caller's thread each entry's handle is replaced by a kernel handle of the
// driver to the same file (read access checked for the caller); the release
// closes those handles once, whoever completes or cancels the request.
NTSTATUS KlTakeIndexHandles(PIRP irp);
VOID KlReleaseIndexHandles(PIRP irp);

// Channel functions that end at once, the control table's handlers of
// SET_EVENTS, RESET_USRTONE, UTONE_MODE and XDIAL (the start of a call
// string); their entries check the length and the channel.
NTSTATUS KlChan_SetEvents(const KL_CONTROL_REQUEST& r);
NTSTATUS KlChan_ResetUserTones(const KL_CONTROL_REQUEST& r);
NTSTATUS KlChan_UserToneMode(const KL_CONTROL_REQUEST& r);
NTSTATUS KlChan_CallString(const KL_CONTROL_REQUEST& r);
