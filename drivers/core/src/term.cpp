// Termination conditions and the end of channel operations.
#include "klcore/kl_term.h"

// Placeholder until termination is built; refuses.
NTSTATUS KlTerm_ResetState(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) { return STATUS_NOT_IMPLEMENTED; }

// Placeholders until termination is built: no verdict, nothing ended.
ULONG KlTerm_Event_TermCondition(PKL_CONFIG_INFO ctx, ULONG channel, USHORT messageCode, USHORT p1, USHORT p2,
                                 PUSHORT code, PUSHORT value) {
  return KL_TERM_VERDICT_NONE;
}
VOID KlTerm_Terminate(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) {}
VOID media_terminate(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) {}
BOOLEAN KlTerm_TermCondition(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT code, PUSHORT count, PUSHORT value) {
  *code = *count = *value = 0;
  return FALSE;
}
VOID KlTerm_DialDone(PKL_CONFIG_INFO ctx, ULONG channel) {}
