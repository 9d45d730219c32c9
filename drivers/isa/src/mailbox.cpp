// The ISA mailbox primitives over the channel engine's mailbox.
#include <hapi/hapi.h>
#include <klcore/kl_cmd.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_lock.h>

#include "klisa/klisa_errlog.h"
#include "klisa/klisa_mailbox.h"
#include "klisa/klisa_ports.h"

namespace {

// Turns ISA coordinates (board, port unit, DSP) into the selector the channel engine's mailbox
// works with, and forwards the call. Coordinates are checked first, so a bad one ends in FALSE or
// in no action and does not reach a port. The record functions look the coordinates up from a
// channel record instead. The word transfers, KlDl_SendCommand and the message functions go
// directly to the board access table and therefore take the hardware lock themselves.
BOOLEAN ValidSite(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, ULONG unit) {
  return board < ctx->boards && unit < KLISA_MAX_UNITS && (dsp == 1 || dsp == 2);
}

}  // namespace

BOOLEAN KlHw_SendCommand(PKL_ISA_CONTEXT ctx, ULONG board, const USHORT words[5], ULONG dsp, ULONG unit) {
  if (!ValidSite(ctx, board, dsp, unit)) return FALSE;
  // The selector takes unit before DSP, the reverse of this function's parameters; both are ULONG,
  // so the compiler would not notice a swap.
  return KlHw_SendCommand(&ctx->core, words, KlIsa_Selector(board, unit, dsp));
}

BOOLEAN KlHw_SendTableCommand(PKL_ISA_CONTEXT ctx, ULONG board, const USHORT* table, ULONG count, const USHORT words[5],
                              ULONG dsp, ULONG unit) {
  if (!ValidSite(ctx, board, dsp, unit)) return FALSE;
  return KlHw_SendTableCommand(&ctx->core, table, count, words, KlIsa_Selector(board, unit, dsp));
}

BOOLEAN KlHw_SendCmdData(PKL_ISA_CONTEXT ctx, ULONG board, const USHORT* words, ULONG count, ULONG dsp, ULONG unit) {
  if (!ValidSite(ctx, board, dsp, unit)) return FALSE;
  return KlHw_SendCmdData(&ctx->core, words, count, KlIsa_Selector(board, unit, dsp));
}

BOOLEAN KlHw_SendDigData(PKL_ISA_CONTEXT ctx, ULONG board, const UCHAR* bytes, ULONG count, ULONG dsp, ULONG unit) {
  if (!ValidSite(ctx, board, dsp, unit)) return FALSE;
  return KlHw_SendDigData(&ctx->core, bytes, count, KlIsa_Selector(board, unit, dsp));
}

BOOLEAN KlHw_ReceiveMsgData(PKL_ISA_CONTEXT ctx, ULONG board, PUSHORT buffer, ULONG count, ULONG dsp, ULONG offset,
                            ULONG unit) {
  if (!ValidSite(ctx, board, dsp, unit)) return FALSE;
  return KlHw_ReceiveMsgData(&ctx->core, buffer, count, KlIsa_Selector(board, unit, dsp), offset);
}

VOID KlHw_WriteChanStatus(PKL_ISA_CONTEXT ctx, USHORT local, ULONG board, USHORT a, USHORT b, ULONG dsp, ULONG unit) {
  if (!ValidSite(ctx, board, dsp, unit)) return;
  KlHw_WriteChanStatus(&ctx->core, local, a, b, KlIsa_Selector(board, unit, dsp));
}

BOOLEAN KlIsa_SendRecordCommand(PKL_ISA_CONTEXT ctx, ULONG record, USHORT code, USHORT p1, USHORT p2) {
  ULONG board, unit, dsp;
  USHORT local;
  // A record that maps to no site yields FALSE, and nothing is sent. Otherwise the local channel
  // number travels with the selector as the command's target.
  if (!KlIsa_SiteOf(ctx, record, &board, &unit, &dsp, &local)) return FALSE;
  return KlCmd_TargetCmdSent(&ctx->core, {USHORT(KlIsa_Selector(board, unit, dsp)), local}, code, p1, p2);
}

BOOLEAN KlIsa_SendRecordTable(PKL_ISA_CONTEXT ctx, ULONG record, USHORT code, const USHORT* table, ULONG count) {
  ULONG board, unit, dsp;
  USHORT local;
  if (!KlIsa_SiteOf(ctx, record, &board, &unit, &dsp, &local)) return FALSE;
  // The count is passed twice, here narrowed to 16 bits and below in full, so it must not exceed
  // 65535 for the two to agree.
  return KlCmd_TargetTblSent(&ctx->core, {USHORT(KlIsa_Selector(board, unit, dsp)), local}, code, USHORT(count),
                             USHORT(hapi::kCommandData), table, count);
}

VOID ZrpciWriteWords(PKL_ISA_CONTEXT ctx, ULONG board, ULONG count, ULONG address, const USHORT* buffer, ULONG first,
                     ULONG unit) {
  if (board >= ctx->boards || unit >= KLISA_MAX_UNITS || count == 0) return;
  // The address itself picks the DSP. The mask below then keeps the word offset within that DSP,
  // which relies on kDspWords being a power of two.
  const ULONG dsp = address & KLISA_DSP2_ADDRESS ? 2 : 1;
  auto lock = KlHardwareLock::UnlessDispatching(&ctx->core);
  KlIsaBoardAccess.writeWords(&ctx->core, KlIsa_Selector(board, unit, dsp), address & (hapi::kDspWords - 1),
                              buffer + first, count);
}

VOID ZrpciReadWords(PKL_ISA_CONTEXT ctx, ULONG board, ULONG count, ULONG address, PUSHORT buffer, ULONG first,
                    ULONG unit) {
  if (board >= ctx->boards || unit >= KLISA_MAX_UNITS || count == 0) return;
  const ULONG dsp = address & KLISA_DSP2_ADDRESS ? 2 : 1;
  // Taken unless the caller is already dispatching messages, so that a message handler can read
  // words without waiting for a lock its own pass holds.
  auto lock = KlHardwareLock::UnlessDispatching(&ctx->core);
  KlIsaBoardAccess.readWords(&ctx->core, KlIsa_Selector(board, unit, dsp), address & (hapi::kDspWords - 1),
                             buffer + first, count);
}

BOOLEAN KlDl_SendCommand(PKL_ISA_CONTEXT ctx, ULONG board, const USHORT words[5], ULONG dsp, ULONG unit) {
  if (!ValidSite(ctx, board, dsp, unit)) return FALSE;
  const ULONG selector = KlIsa_Selector(board, unit, dsp);
  BOOLEAN taken = FALSE;
  {
    auto lock = KlHardwareLock::UnlessDispatching(&ctx->core);
    // Waits for the DSP to take the previous command, as writing now would overwrite it. The wait
    // is a busy one under the lock, bounded by KL_HW_COMMAND_POLLS stalls of KL_HW_POLL_STALL_US
    // microseconds.
    for (ULONG poll = 0; poll < KL_HW_COMMAND_POLLS; ++poll) {
      if (!KlIsaBoardAccess.commandPending(&ctx->core, selector)) {
        taken = TRUE;
        break;
      }
      KeStallExecutionProcessor(KL_HW_POLL_STALL_US);
    }
    if (taken) {
      KlIsaBoardAccess.writeCommand(&ctx->core, selector, words);
      // Raised after the words are written, since the DSP may read them as soon as it sees the
      // flag.
      KlIsaBoardAccess.setCommandFlag(&ctx->core, selector);
    } else {
      ++ctx->core.commandTimeouts;
    }
  }
  // Logged after the block has ended and the lock is released, to keep the hold short.
  if (!taken) KlErrorLogText(ctx, u"KlDl_SendCommand Timeout");
  return taken;
}

BOOLEAN KlIsa_PollMessage(PKL_ISA_CONTEXT ctx, ULONG board, USHORT message[5], ULONG dsp, ULONG unit) {
  if (!ValidSite(ctx, board, dsp, unit)) return FALSE;
  const ULONG selector = KlIsa_Selector(board, unit, dsp);
  auto lock = KlHardwareLock::UnlessDispatching(&ctx->core);
  const BOOLEAN pending = KlIsaBoardAccess.messagePending(&ctx->core, selector);
  // Read before acknowledging, because the acknowledgement lets the DSP post the next message over
  // this one. One lock covers both steps, so no other lock holder takes the same message. When
  // nothing is pending, the caller's buffer stays unchanged.
  if (pending) {
    KlIsaBoardAccess.readMessage(&ctx->core, selector, message);
    KlIsaBoardAccess.acknowledgeMessage(&ctx->core, selector);
  }
  return pending;
}

// Acknowledges without reading, so a message still waiting there is dropped; use KlIsa_PollMessage
// when its words matter.
VOID KlIsa_AcknowledgeMessage(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, ULONG unit) {
  if (!ValidSite(ctx, board, dsp, unit)) return;
  auto lock = KlHardwareLock::UnlessDispatching(&ctx->core);
  KlIsaBoardAccess.acknowledgeMessage(&ctx->core, KlIsa_Selector(board, unit, dsp));
}
