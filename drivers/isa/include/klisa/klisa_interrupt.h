// The ISA boards' interrupt or, without one, the poll timer, and the
// deferred routine that takes every DSP's message and dispatches it to the
// channel engine.
#pragma once

#include <klcore/kl_mailbox.h>

#include "klisa/klisa_context.h"

// Connects the interrupt (when configured), clears the command flags,
// acknowledges waiting messages and enables the boards' interrupts; starts
// the poll timer when the messages are polled. The connection's failure
// status is returned and nothing else is done.
NTSTATUS KlHw_Enable_KLDSP_Interrupts(PKL_ISA_CONTEXT ctx);
// Disables and stops every unit (waiting a little for messages in flight),
// stops the poll timer (waiting until its routine has seen the stop) or
// disconnects the interrupt and takes the deferred routine off its queue.
VOID KlHw_Disable_KLDSP_Interrupts(PKL_ISA_CONTEXT ctx);

// Queues the deferred routine once the driver has started; touches no port.
BOOLEAN KlIsaIsr(PKINTERRUPT interrupt, PVOID context);
// Runs the deferred routine and re-arms itself while polling is active;
// marks the poll stopped otherwise.
VOID KlPollTimerDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
// The deferred routine: one message per DSP of every unit of every board,
// each dispatched on its channel record and acknowledged; then the
// interrupts of the units a message came from are enabled again, or, when
// the scheduler takes the next messages (kl_hw.h), every unit's are left
// off. `context` is the board context.
VOID InterruptSVC(PKDPC dpc, PDEVICE_OBJECT device, PIRP irp, PVOID context);
// One pass of the deferred routine without its end, over the DSPs named in
// `dsps` (board x 4 + unit x 2 + DSP - 1): the board-access operation
// through which the scheduler takes the messages of busy boards.
ULONGLONG KlIsa_ServeMessages(PKL_CONFIG_INFO core, ULONGLONG dsps);
// The board access the channel engine's mailbox is given: the port units'
// operations (KlIsaBoardAccess) with KlIsa_ServeMessages as its message
// service.
extern const KL_BOARD_ACCESS KlIsaEngineAccess;
