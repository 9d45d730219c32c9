// Per-thread interrupt levels.
#include <string>

#include "check.h"
#include "kernel_objects.h"
#include "nt/ke_host.h"

using kl::nt::detail::threadState;

extern "C" {

// Keeps the interrupt level as a number in the calling thread's state, so a change affects no
// other thread. KeRaiseIrql hands back the old level for the matching KeLowerIrql.
KIRQL KeGetCurrentIrql(void) { return threadState().irql; }

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  auto& ts = threadState();
  KL_NT_CHECK(NewIrql >= ts.irql,
              "KeRaiseIrql to " + std::to_string(NewIrql) + " below the current level " + std::to_string(ts.irql));
  *OldIrql = ts.irql;
  ts.irql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql) {
  auto& ts = threadState();
  KL_NT_CHECK(NewIrql <= ts.irql,
              "KeLowerIrql to " + std::to_string(NewIrql) + " above the current level " + std::to_string(ts.irql));
  ts.irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel(void) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

}  // extern "C"

namespace kl::nt {

// Skips the direction checks of KeRaiseIrql and KeLowerIrql, so the level may move either way.
void setCurrentIrql(KIRQL level) { threadState().irql = level; }

bool onDpcThread() { return threadState().dpcThread; }

}  // namespace kl::nt
