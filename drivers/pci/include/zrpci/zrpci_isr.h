// Interrupt routine and deferred routine of a PCI board: a DSP message raises
// the board interrupt, the interrupt routine masks it and queues the deferred
// routine, which dispatches one message of each DSP and unmasks it again.
#pragma once

#include <nt/ntddk.h>

#include <klcore/kl_records.h>

// The device extension of a board device as these routines see it; the
// board set-up fills it before it connects the interrupt.
typedef struct _ZRPCI_DEVICE_EXTENSION {
  PKL_CONFIG_INFO ctx;             // the board context
  PDEVICE_OBJECT deviceObject;
  PKINTERRUPT interrupt;
} ZRPCI_DEVICE_EXTENSION, *PZRPCI_DEVICE_EXTENSION;

// Connected with the device extension as its context.
BOOLEAN ZrpciIsr(PKINTERRUPT interrupt, PVOID context);
// The device's deferred routine (IoInitializeDpcRequest); context = the
// device extension.
VOID ZrpciDpcForIsr(PKDPC dpc, PDEVICE_OBJECT device, PIRP irp, PVOID context);
