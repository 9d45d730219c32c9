// A busy board's messages taken by its scheduler's passes: the deferred
// routine that took a message leaves the board interrupt masked, and each
// pass of the scheduler runs the family's deferred passes until the DSPs
// have nothing more to say. The interrupt comes back once the board has
// been quiet, its scheduler stops, or a register read waits for its reply.
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"

namespace {

constexpr ULONGLONG kUnitsPerMs = 10000;  // 100 ns units

BOOLEAN CanPoll(PKL_CONFIG_INFO ctx) {
  return ctx->mailbox.access != NULL && ctx->mailbox.access->serveMessages != NULL;
}

// Set and cleared under the hardware lock; looked at without it first.
BOOLEAN Polled(PKL_CONFIG_INFO ctx) { return __atomic_load_n(&ctx->mailbox.polled, __ATOMIC_ACQUIRE); }
VOID SetPolled_Locked(PKL_CONFIG_INFO ctx, UCHAR polled) {
  __atomic_store_n(&ctx->mailbox.polled, polled, __ATOMIC_RELEASE);
}

// Under the hardware lock: the board's messages come through its interrupt again.
VOID Unpoll_Locked(PKL_CONFIG_INFO ctx) {
  PKL_MAILBOX mb = &ctx->mailbox;
  if (!mb->polled) return;
  SetPolled_Locked(ctx, 0);
  if (mb->interruptsEnabled) mb->access->setBoardInterrupt(ctx, TRUE);
}

BOOLEAN Quiet(PKL_CONFIG_INFO ctx, ULONGLONG now) {
  const ULONGLONG last = ctx->mailbox.lastPolledMessage;
  return now > last && (now - last) * KeQueryTimeIncrement() >= ULONGLONG(KL_HW_POLL_QUIET_MS) * kUnitsPerMs;
}

}  // namespace

VOID KlHw_SetMessagePoller(PKL_CONFIG_INFO ctx, BOOLEAN present) {
  if (!CanPoll(ctx)) return;
  KlHardwareLock lock(ctx);
  ctx->mailbox.poller = present ? 1 : 0;
  if (!present) Unpoll_Locked(ctx);
}

BOOLEAN KlHw_HandToPoller_Locked(PKL_CONFIG_INFO ctx) {
  PKL_MAILBOX mb = &ctx->mailbox;
  // A register read waits for its reply: it comes through the interrupt.
  if (!CanPoll(ctx) || !mb->poller || !mb->interruptsEnabled || mb->awaitedCode != 0) return FALSE;
  SetPolled_Locked(ctx, 1);
  mb->lastPolledMessage = KlHw_TickCount();
  return TRUE;
}

VOID KlHw_PollMessages(PKL_CONFIG_INFO ctx, ULONGLONG now) {
  if (!CanPoll(ctx) || !Polled(ctx)) return;
  // A DSP whose message was taken may have posted its next one at the
  // acknowledgement: the passes after the first look at those DSPs only.
  ULONGLONG dsps = KL_HW_EVERY_DSP;
  BOOLEAN took = FALSE;
  for (ULONG pass = 0; pass < KL_HW_POLL_PASSES && dsps != 0; ++pass) {
    dsps = ctx->mailbox.access->serveMessages(ctx, dsps);
    took = took || dsps != 0;
  }
  KlHardwareLock lock(ctx);
  if (took)
    ctx->mailbox.lastPolledMessage = now;
  else if (Quiet(ctx, now))
    Unpoll_Locked(ctx);
}

VOID KlHw_EndPolling(PKL_CONFIG_INFO ctx) {
  if (!CanPoll(ctx) || !Polled(ctx)) return;
  auto lock = KlHardwareLock::UnlessDispatching(ctx);
  Unpoll_Locked(ctx);
}
