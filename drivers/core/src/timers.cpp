// Channel timers and the board's clock pulse, from the system tick count.
#include "klcore/kl_hw.h"

namespace {

constexpr ULONGLONG kUnitsPerMs = 10000;      // 100 ns units
constexpr ULONGLONG kUnitsPerPulse = 550000;  // 55 ms

// Timers are read and restarted from several threads (the deferred routine
// among them): whole 64-bit loads and stores.
VOID Store(ULONGLONG& timer, ULONGLONG value) { __atomic_store_n(&timer, value, __ATOMIC_RELAXED); }
ULONGLONG Load(const ULONGLONG& timer) { return __atomic_load_n(&timer, __ATOMIC_RELAXED); }

// A timer restarted after `now` was read (by another thread) has run for 0 ms.
ULONG ElapsedMs(ULONGLONG start, ULONGLONG now) {
  // Without this test the unsigned difference would wrap and show as a huge elapsed time.
  if (now <= start) return 0;
  // Ticks times the increment give 100 ns units. With an increment of 156250, 64 ticks make
  // 10000000 units, or 1000 ms.
  ULONGLONG units = (now - start) * KeQueryTimeIncrement();
  ULONGLONG ms = units / kUnitsPerMs;
  // Holds at the largest ULONG after about 49.7 days instead of wrapping back to a small value.
  return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(ms);
}

// Guards the channel records, not the context: ctx itself must not be null.
BOOLEAN Valid(PKL_CONFIG_INFO ctx, ULONG channel) { return ctx->chn != NULL && channel < KlChannelCount(ctx); }

}  // namespace

ULONGLONG KlHw_TickCount(void) {
  LARGE_INTEGER a, b;
  // Reads again when the low half carried into the high half between the two reads.
  do {
    KeQueryTickCount(&a);
    KeQueryTickCount(&b);
  } while (a.u.HighPart != b.u.HighPart);
  return ULONGLONG(b.QuadPart);
}

VOID KlHw_ResetTimer(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (Valid(ctx, channel)) Store(KlChn(ctx, channel)->opTimer, KlHw_TickCount());
}
ULONG KlHw_QueryTimer(PKL_CONFIG_INFO ctx, ULONG channel) { return KlHw_QueryTimerAt(ctx, channel, KlHw_TickCount()); }
// Taking `now` from the caller lets several timers be measured against one reading. An invalid
// channel reads as 0 ms, the same as a timer just restarted.
ULONG KlHw_QueryTimerAt(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now) {
  return Valid(ctx, channel) ? ElapsedMs(Load(KlChn(ctx, channel)->opTimer), now) : 0;
}
VOID KlHw_ResetCommandTimer(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (Valid(ctx, channel)) Store(KlChn(ctx, channel)->commandTimer, KlHw_TickCount());
}
ULONG KlHw_QueryCommandTimer(PKL_CONFIG_INFO ctx, ULONG channel) {
  return KlHw_QueryCommandTimerAt(ctx, channel, KlHw_TickCount());
}
ULONG KlHw_QueryCommandTimerAt(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now) {
  return Valid(ctx, channel) ? ElapsedMs(Load(KlChn(ctx, channel)->commandTimer), now) : 0;
}
VOID KlHw_ResetAlertToneTimer(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (Valid(ctx, channel)) Store(KlChn(ctx, channel)->alertTimer, KlHw_TickCount());
}
ULONG KlHw_QueryAlertToneTimer(PKL_CONFIG_INFO ctx, ULONG channel) {
  return KlHw_QueryAlertToneTimerAt(ctx, channel, KlHw_TickCount());
}
ULONG KlHw_QueryAlertToneTimerAt(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now) {
  return Valid(ctx, channel) ? ElapsedMs(Load(KlChn(ctx, channel)->alertTimer), now) : 0;
}

VOID KlHw_ResetClockPulse(PKL_CONFIG_INFO ctx) { Store(ctx->clockPulse, KlHw_TickCount()); }
ULONG KlHw_ClockPulse(PKL_CONFIG_INFO ctx) {
  ULONGLONG units = (KlHw_TickCount() - Load(ctx->clockPulse)) * KeQueryTimeIncrement();
  // Counts whole pulses since the reset: 1100000 units give 2, and a started pulse is dropped.
  return ULONG(units / kUnitsPerPulse);
}

// `start` is a tick count, but `duration` is in 100 ns units. The time left is written negative,
// the kernel's form for a relative time: 10000000 with 4000000 elapsed gives -6000000. Once the
// time is up, `remaining` is left untouched.
BOOLEAN KlLeftTime(PLARGE_INTEGER remaining, ULONGLONG start, ULONGLONG duration) {
  ULONGLONG elapsed = (KlHw_TickCount() - start) * KeQueryTimeIncrement();
  if (elapsed >= duration) return FALSE;
  if (remaining != NULL) remaining->QuadPart = -LONGLONG(duration - elapsed);
  return TRUE;
}
