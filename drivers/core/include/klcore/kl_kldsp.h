// The control switch of the drivers' control interface.
#pragma once

#include "klcore/kl_records.h"

// The board context of a board device; a driver layer that routes its
// requests through KLDSP_DeviceControl defines it for the layout of its
// device extension.
PKL_CONFIG_INFO KlDeviceContext(PDEVICE_OBJECT device);

// Handles one device control request. Unless the result is STATUS_PENDING,
// the caller stores it as the request's status and completes the request.
NTSTATUS KLDSP_DeviceControl(PDEVICE_OBJECT device, PIRP irp);
// The same on a given board context.
NTSTATUS KLDSP_BoardControl(PKL_CONFIG_INFO ctx, PIRP irp);

// IRP_MJ_CLEANUP of an open file (its handle closed, its process gone):
// the operations its requests started on the board's channels are stopped
// and its requests still running are cancelled, so that every channel it
// used is idle for the next caller.
VOID KLDSP_Cleanup(PKL_CONFIG_INFO ctx, PFILE_OBJECT file);
