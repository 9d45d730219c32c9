// Interrupt routine and deferred routine of a PCI board.
#include <hapi/hapi.h>

#include <klcore/kl_hw.h>
#include <klcore/kl_lock.h>

#include "zrpci/zrpci_isr.h"
#include "zrpci/zrpci_regs.h"

namespace {

constexpr ULONG kDsps[] = {1, 2};

}  // namespace

// Runs at the board's interrupt level: touches only the two message flags
// and the PLX interrupt register. A board whose interrupt is masked (its
// deferred routine has yet to run) does not drive the line: on a shared
// line the interrupt is another board's, which must not wait behind it.
BOOLEAN ZrpciIsr(PKINTERRUPT interrupt, PVOID context) {
  auto* extension = static_cast<PZRPCI_DEVICE_EXTENSION>(context);
  PKL_CONFIG_INFO ctx = &extension->ctx;
  PVOID control = ctx->windows[ZRPCI_WINDOW_CONTROL];
  PVOID plx = ctx->windows[ZRPCI_WINDOW_PLX];
  constexpr ULONG kEnabled = hapi::INTCSR_LINT1_ENABLE | hapi::INTCSR_PCI_ENABLE;
  if ((ZRPCI_READ_PCI_LOCAL_REGS(plx, hapi::PLX_INTCSR) & kEnabled) != kEnabled) return FALSE;
  if (!ZRPCI_GET_MSGCTRL(control, 1) && !ZRPCI_GET_MSGCTRL(control, 2)) return FALSE;
  ZRPCI_WRITE_PCI_LOCAL_REGS(plx, hapi::PLX_INTCSR, hapi::INTCSR_DISABLED);
  PDEVICE_OBJECT device = extension->kit.deviceObject;
  IoRequestDpc(device, device->CurrentIrp, extension);
  return TRUE;
}

namespace {

// One message of DSP 1, then one of DSP 2 (of those named in `dsps`), each
// dispatched under the deferred routine's hold and acknowledged; the DSPs a
// message was taken from.
ULONGLONG TakeMessages(PKL_CONFIG_INFO ctx, ULONGLONG dsps) {
  PVOID control = ctx->windows[ZRPCI_WINDOW_CONTROL];
  PVOID memory = ctx->windows[ZRPCI_WINDOW_DSP];
  ULONGLONG took = 0;
  for (ULONG dsp : kDsps) {
    const ULONGLONG bit = 1ull << (dsp - 1);
    if (!(dsps & bit) || !ZRPCI_GET_MSGCTRL(control, dsp)) continue;
    USHORT message[hapi::kWords];
    ZrpciReceiveMessage(memory, message, dsp);
    ULONG channel = 0;
    if (KlHw_BoardChannelOf(ctx, dsp, message[hapi::kChannel], &channel)) InterruptSVC(ctx, channel, dsp, message);
    ZRPCI_RESET_MSGCTRL(control, dsp);
    took |= bit;
  }
  return took;
}

}  // namespace

// A pass that took a message leaves the board interrupt masked when the
// scheduler takes the board's next messages; otherwise the interrupt is
// unmasked again, and only while the board's interrupts are enabled, so a
// disable that ran during the pass stays in force.
VOID ZrpciDpcForIsr(PKDPC dpc, PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* extension = static_cast<PZRPCI_DEVICE_EXTENSION>(context);
  PKL_CONFIG_INFO ctx = &extension->ctx;
  KlDispatchHold hold(ctx);
  if (TakeMessages(ctx, KL_HW_EVERY_DSP) != 0 && KlHw_HandToPoller_Locked(ctx)) return;
  if (ctx->mailbox.interruptsEnabled)
    ZRPCI_WRITE_PCI_LOCAL_REGS(ctx->windows[ZRPCI_WINDOW_PLX], hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);
}

ULONGLONG ZrpciServeMessages(PKL_CONFIG_INFO ctx, ULONGLONG dsps) {
  KlDispatchHold hold(ctx);
  return TakeMessages(ctx, dsps);
}
