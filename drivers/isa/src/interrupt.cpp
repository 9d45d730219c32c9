// Interrupt, poll timer and the deferred routine of the ISA boards.
#include <hapi/hapi.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_lock.h>

#include "klisa/klisa_interrupt.h"
#include "klisa/klisa_ports.h"

namespace {

constexpr ULONG kDrainPolls = 10;      // 10 x 10 ms for a message in flight
constexpr ULONG kPollStopWaits = 500;  // 10 ms each

VOID SleepMs(ULONG ms) {
  LARGE_INTEGER interval;
  interval.QuadPart = -LONGLONG(ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// DSPs that are served: DSP 2 only on boards of more than 4 channels.
ULONG DspsOf(PKL_ISA_CONTEXT ctx, ULONG board) { return ctx->board[board].channelCount > 4 ? 2 : 1; }

BOOLEAN MessageUp(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG dsp) {
  return KlIsaBoardAccess.messagePending(&ctx->core, KlIsa_Selector(board, unit, dsp));
}

// A DSP's bit in a set of DSPs: board x 4 + unit x 2 + DSP - 1.
ULONGLONG DspBit(ULONG board, ULONG unit, ULONG dsp) { return 1ull << (board * 4 + unit * 2 + dsp - 1); }
static_assert(KLISA_MAX_BOARDS * KLISA_MAX_UNITS * 2 <= 64, "a DSP set is 64 bits");

// Under the deferred routine's hold.
VOID WriteEveryUnit_Locked(PKL_ISA_CONTEXT ctx, ULONG offset, UCHAR value) {
  for (ULONG b = 0; b < ctx->boards; ++b)
    for (ULONG u = 0; u < KlIsa_Units(ctx, b); ++u) KlIsa_Out(ctx, b, u, offset, value);
}

// Under the deferred routine's hold: for each board, each port unit, DSP 1
// then DSP 2 (of those in `dsps`), one message when its flag is up,
// dispatched on its channel record and acknowledged. The DSPs a message was
// taken from; the walk ends early once the driver is stopping.
ULONGLONG TakeMessages_Locked(PKL_ISA_CONTEXT ctx, ULONGLONG dsps) {
  ULONGLONG took = 0;
  for (ULONG b = 0; b < ctx->boards; ++b) {
    for (ULONG u = 0; u < KlIsa_Units(ctx, b); ++u) {
      for (ULONG dsp = 1; dsp <= DspsOf(ctx, b); ++dsp) {
        const ULONGLONG bit = DspBit(b, u, dsp);
        if (!(dsps & bit)) continue;
        if (!KlIsa_Started(ctx)) return took;
        if (!MessageUp(ctx, b, u, dsp)) continue;
        const ULONG selector = KlIsa_Selector(b, u, dsp);
        USHORT message[hapi::kWords];
        KlIsaBoardAccess.readMessage(&ctx->core, selector, message);
        ULONG record;
        // Locals above 4 and channels without a record are dropped.
        if (KlIsa_ChannelOf(ctx, b, u, dsp, message[hapi::kChannel], &record))
          InterruptSVC(&ctx->core, record, selector, message);
        KlIsaBoardAccess.acknowledgeMessage(&ctx->core, selector);
        took |= bit;
      }
    }
  }
  return took;
}

// A deferred pass over every DSP. Its end enables the interrupts again of
// the units a message was taken from: their next message may already wait,
// and enabling a unit with a message waiting raises the interrupt anew;
// a unit whose flags were clear raises it by itself when a message comes.
// A pass of the interrupt's deferred routine that took a message instead
// leaves every unit's interrupts off when the scheduler takes the next
// messages.
VOID ServiceBoards(PKL_ISA_CONTEXT ctx, BOOLEAN interrupted) {
  if (!KlIsa_Started(ctx)) return;
  KlDispatchHold hold(&ctx->core);
  const ULONGLONG took = TakeMessages_Locked(ctx, KL_HW_EVERY_DSP);
  // Once the boards are being stopped their interrupts stay off.
  if (!KlIsa_Started(ctx) || !ctx->core.mailbox.interruptsEnabled) return;
  if (interrupted && took != 0 && KlHw_HandToPoller_Locked(&ctx->core)) {
    WriteEveryUnit_Locked(ctx, KLISA_PORT_CONTROL, KLISA_CONTROL_DISABLE);
    return;
  }
  for (ULONG b = 0; b < ctx->boards; ++b)
    for (ULONG u = 0; u < KlIsa_Units(ctx, b); ++u)
      if (took & (DspBit(b, u, 1) | DspBit(b, u, 2))) KlIsa_Out(ctx, b, u, KLISA_PORT_CONTROL, KLISA_CONTROL_ENABLE);
}

}  // namespace

NTSTATUS KlHw_Enable_KLDSP_Interrupts(PKL_ISA_CONTEXT ctx) {
  PDEVICE_OBJECT device = ctx->core.deviceObject;
  if (KlIsa_UsesInterrupt(ctx) && !ctx->interrupt) {
    IoInitializeDpcRequest(device, InterruptSVC);
    ctx->dpcReady = 1;
    KIRQL irql = 0;
    KAFFINITY affinity = 0;
    const ULONG irq = ctx->hardw.irq;
    const ULONG vector = HalGetInterruptVector(Isa, ctx->isaBus, irq, irq, &irql, &affinity);
    PKINTERRUPT interrupt = NULL;
    const NTSTATUS status =
        IoConnectInterrupt(&interrupt, KlIsaIsr, ctx, NULL, vector, irql, irql, Latched, FALSE, affinity, FALSE);
    if (!NT_SUCCESS(status)) return status;
    ctx->interrupt = interrupt;
  }
  KlHardwareLock lock(&ctx->core);
  for (ULONG b = 0; b < ctx->boards; ++b) {
    for (ULONG u = 0; u < KlIsa_Units(ctx, b); ++u) {
      KlIsa_Out(ctx, b, u, KLISA_PORT_CMD1, 0);
      KlIsa_Out(ctx, b, u, KLISA_PORT_CMD2, 0);
      KlIsa_Out(ctx, b, u, KLISA_PORT_MSG1, 1);
      KlIsa_Out(ctx, b, u, KLISA_PORT_MSG2, 2);
      KlIsa_Out(ctx, b, u, KLISA_PORT_CONTROL, KLISA_CONTROL_ENABLE);
    }
  }
  ctx->core.mailbox.interruptsEnabled = 1;
  __atomic_store_n(&ctx->core.mailbox.polled, 0, __ATOMIC_RELEASE);  // the messages come through the interrupt
  if (!KlIsa_UsesInterrupt(ctx) && ctx->pollReady) {
    ctx->pollStopped = 0;
    __atomic_store_n(&ctx->pollActive, 1, __ATOMIC_RELEASE);
    KeSetTimer(&ctx->pollTimer, ctx->pollPeriod, &ctx->pollDpc);
  }
  return STATUS_SUCCESS;
}

VOID KlHw_Disable_KLDSP_Interrupts(PKL_ISA_CONTEXT ctx) {
  // The deferred routine goes on taking messages while the units drain, but
  // no longer enables them again.
  {
    KlHardwareLock lock(&ctx->core);
    ctx->core.mailbox.interruptsEnabled = 0;
    __atomic_store_n(&ctx->core.mailbox.polled, 0, __ATOMIC_RELEASE);
  }
  for (ULONG b = 0; b < ctx->boards; ++b) {
    for (ULONG u = 0; u < KlIsa_Units(ctx, b); ++u) {
      // The lock is given up while the unit's messages drain: the deferred
      // routine takes them under it.
      KlHardwareLock lock(&ctx->core);
      KlIsa_Out(ctx, b, u, KLISA_PORT_CONTROL, KLISA_CONTROL_DISABLE);
      lock.Unlock();
      for (ULONG dsp = 1; dsp <= DspsOf(ctx, b); ++dsp)
        for (ULONG i = 0; i < kDrainPolls && MessageUp(ctx, b, u, dsp); ++i) SleepMs(10);
      lock.Relock();
      KlIsa_Out(ctx, b, u, KLISA_PORT_CONTROL, KLISA_CONTROL_HOLD);
    }
  }
  if (!KlIsa_UsesInterrupt(ctx)) {
    if (__atomic_load_n(&ctx->pollActive, __ATOMIC_ACQUIRE)) {
      __atomic_store_n(&ctx->pollStopped, 0, __ATOMIC_RELEASE);
      __atomic_store_n(&ctx->pollActive, 0, __ATOMIC_RELEASE);
      for (ULONG i = 0; i < kPollStopWaits && !__atomic_load_n(&ctx->pollStopped, __ATOMIC_ACQUIRE); ++i) SleepMs(10);
      // A timer that never came back is taken off before its context goes.
      KeCancelTimer(&ctx->pollTimer);
      KeFlushQueuedDpcs();
    }
    return;
  }
  if (ctx->interrupt) {
    IoDisconnectInterrupt(ctx->interrupt);
    ctx->interrupt = NULL;
  }
  if (ctx->dpcReady) {
    while (KeRemoveQueueDpc(&ctx->core.deviceObject->Dpc)) {
    }
    KeFlushQueuedDpcs();
  }
}

BOOLEAN KlIsaIsr(PKINTERRUPT, PVOID context) {
  auto* ctx = static_cast<PKL_ISA_CONTEXT>(context);
  if (KlIsa_Started(ctx)) IoRequestDpc(ctx->core.deviceObject, NULL, ctx);
  return TRUE;
}

VOID KlPollTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* ctx = static_cast<PKL_ISA_CONTEXT>(context);
  if (!__atomic_load_n(&ctx->pollActive, __ATOMIC_ACQUIRE)) {
    __atomic_store_n(&ctx->pollStopped, 1, __ATOMIC_RELEASE);
    return;
  }
  ServiceBoards(ctx, FALSE);
  KeSetTimer(&ctx->pollTimer, ctx->pollPeriod, &ctx->pollDpc);
}

VOID InterruptSVC(PKDPC, PDEVICE_OBJECT, PIRP, PVOID context) {
  ServiceBoards(static_cast<PKL_ISA_CONTEXT>(context), TRUE);
}

ULONGLONG KlIsa_ServeMessages(PKL_CONFIG_INFO core, ULONGLONG dsps) {
  PKL_ISA_CONTEXT ctx = KlIsaContext(core);
  if (!KlIsa_Started(ctx)) return 0;
  KlDispatchHold hold(core);
  return TakeMessages_Locked(ctx, dsps);
}

const KL_BOARD_ACCESS KlIsaEngineAccess = [] {
  KL_BOARD_ACCESS access = KlIsaBoardAccess;
  access.serveMessages = KlIsa_ServeMessages;
  return access;
}();
