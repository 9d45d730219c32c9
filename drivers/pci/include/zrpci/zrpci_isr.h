// Interrupt routine and deferred routine of a PCI board: a DSP message raises
// the board interrupt, the interrupt routine masks it and queues the deferred
// routine, which dispatches one message of each DSP and unmasks it again,
// unless the board's scheduler takes its next messages (kl_hw.h).
#pragma once

#include <nt/ntddk.h>

#include "zrpci/zrpci_dispatch.h"

// Connected with the board's device extension as its context.
BOOLEAN ZrpciIsr(PKINTERRUPT interrupt, PVOID context);
// The device's deferred routine (IoInitializeDpcRequest); context = the
// device extension.
VOID ZrpciDpcForIsr(PKDPC dpc, PDEVICE_OBJECT device, PIRP irp, PVOID context);
// One pass of the deferred routine without its unmask: the board-access
// operation through which the scheduler takes a busy board's messages.
ULONGLONG ZrpciServeMessages(PKL_CONFIG_INFO ctx, ULONGLONG dsps);
