// Entry, resources, dispatch routines and unload of the ISA driver: one
// device "\Device\KLDSP" ("\\.\KLDSP" to applications) for every ISA board.
#pragma once

#include "klisa/klisa_context.h"
#include "klisa/klisa_driver_entry.h"

#define KLISA_DEVICE_TYPE 0x8057

// The ISA bus, and the boards' ports (and the interrupt, when configured)
// claimed for the driver; STATUS_DEVICE_CONFIGURATION_ERROR for a conflict
// or a port that does not translate. Each board's claim covers both port
// units. KlFreeIoResources releases the claim.
NTSTATUS KlClaimIoResources(PKL_ISA_CONTEXT ctx);
VOID KlFreeIoResources(PKL_ISA_CONTEXT ctx);

NTSTATUS KLDSP_Open(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS KLDSP_Close(PDEVICE_OBJECT device, PIRP irp);
// Ends what the file's requests started on the channels (its handle closed).
NTSTATUS KLDSP_CleanupFile(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS KLDSP_Read(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS KLDSP_Write(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS KLDSP_Shutdown(PDEVICE_OBJECT device, PIRP irp);
VOID KLDSP_Unload(PDRIVER_OBJECT driver);
