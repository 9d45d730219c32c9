// The control switch of the drivers' control interface.
#pragma once

#include "klcore/kl_records.h"

// Handles one device control request on the board context of its device
// (the driver layer's dispatch finds it in its device extension). Unless the
// result is STATUS_PENDING, the caller stores it as the request's status and
// completes the request.
NTSTATUS KLDSP_BoardControl(PKL_CONFIG_INFO ctx, PIRP irp);

// IRP_MJ_CLEANUP of an open file (its handle closed, its process gone):
// the operations its requests started on the board's channels are stopped
// and its requests still running are cancelled, so that every channel it
// used is idle for the next caller.
VOID KLDSP_Cleanup(PKL_CONFIG_INFO ctx, PFILE_OBJECT file);
