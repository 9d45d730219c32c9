// Time services over the platform clock. One clock tick is 1 ms.
#include <sched.h>

#include <string>

#include "check.h"
#include "delay_account.h"
#include "dispatcher.h"
#include "kernel_objects.h"
#include "kl/clock.h"
#include "nt/io_manager.h"

namespace {
constexpr ULONG kTimeIncrement = 10000;  // 100 ns units per tick
thread_local kl::nt::DelayAccount delays;
// The thread's last sleep, until its next board access tells what it was.
thread_local struct {
  bool open = false;
  uint64_t asked100ns = 0, taken100ns = 0;
} lastSleep;
}  // namespace

namespace kl::nt {
DelayAccount threadDelays() { return delays; }
}  // namespace kl::nt

namespace kl::nt::detail {
void noteBoardAccess(bool read) {
  if (!lastSleep.open) return;
  lastSleep.open = false;
  if (!read) return;
  delays.pollAsked100ns += lastSleep.asked100ns;
  delays.pollTaken100ns += lastSleep.taken100ns;
  ++delays.pollSleeps;
}
}  // namespace kl::nt::detail

extern "C" {

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval) {
  KL_NT_CHECK(KeGetCurrentIrql() <= APC_LEVEL, "KeDelayExecutionThread at level " + std::to_string(KeGetCurrentIrql()));
  if (!Interval) return STATUS_INVALID_PARAMETER;
  const uint64_t deadline = kl::nt::detail::deadlineFrom(Interval->QuadPart);
  const uint64_t now = kl::clock::now100ns();
  if (deadline > now) kl::clock::sleepFor100ns(deadline - now);
  const uint64_t asked = deadline > now ? deadline - now : 0, taken = kl::clock::now100ns() - now;
  delays.sleepAsked100ns += asked;
  delays.sleepTaken100ns += taken;
  ++delays.sleeps;
  lastSleep = {true, asked, taken};
  return STATUS_SUCCESS;
}

VOID KeStallExecutionProcessor(ULONG MicroSeconds) {
  const uint64_t start = kl::clock::now100ns();
  const uint64_t end = start + static_cast<uint64_t>(MicroSeconds) * 10;
  // A stall usually waits for a simulated device's thread, which the
  // scheduler may have queued on this very processor: let it run first.
  sched_yield();
  while (kl::clock::now100ns() < end) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  delays.stalled100ns += kl::clock::now100ns() - start;
  ++delays.stalls;
}

VOID KeQueryTickCount(PLARGE_INTEGER TickCount) {
  TickCount->QuadPart = static_cast<LONGLONG>(kl::clock::now100ns() / kTimeIncrement);
}

ULONG KeQueryTimeIncrement(void) { return kTimeIncrement; }

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
  CurrentTime->QuadPart = static_cast<LONGLONG>(kl::clock::wall100ns());
}

ULONGLONG KeQueryInterruptTime(void) { return kl::clock::now100ns(); }

}  // extern "C"
