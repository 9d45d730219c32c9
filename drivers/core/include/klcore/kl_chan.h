// Channel request queue and worker thread; the synchronous channel functions.
#pragma once

#include "klcore/kl_records.h"

// Queues a request on its channel (channel word of the system buffer):
// STATUS_PENDING, STATUS_CANCELLED for a request already cancelled, or
// KL_RET_INVALID_CHANNEL.
NTSTATUS KlChan_IrpArrived(PKL_CONFIG_INFO ctx, PIRP irp);
// Worker routine; the context is the channel record's thread member.
VOID KlChan_FuncThread(PVOID threadRecord);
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

// Channel functions that end at once (SET sub-functions, SET_EVENTS,
// RESET_USRTONE, UTONE_MODE, XDIAL).
NTSTATUS KlChan_funcs(PKL_CONFIG_INFO ctx, PIRP irp);
