// Termination conditions and the end of every channel operation.
#pragma once

#include "klcore/kl_records.h"
#include "klcore/kl_term_rules.h"

// Resets the channel's operation state; code 0 is the full reset before a
// new operation. Called under the ISR lock.
NTSTATUS KlTerm_ResetState_Locked(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value);

// What a line, tone or activity message means for the channel's operation
// (in the deferred routine's dispatch, which holds the ISR lock).
ULONG KlTerm_Event_TermCondition_Locked(PKL_CONFIG_INFO ctx, ULONG channel, USHORT messageCode, USHORT p1, USHORT p2,
                                        PUSHORT code, PUSHORT value);
// Ends the running operation (called under the ISR lock).
VOID KlTerm_Terminate_Locked(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value);
// Records a held termination of a media operation and releases a waiting
// record or stream request once its data is in (in the deferred routine's
// dispatch).
VOID media_terminate_Locked(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value);

// Time and digit conditions of the running operation (called under the ISR
// lock) at the tick count `now`: TRUE when one fired, with its code and
// value; *count the digits examined.
BOOLEAN KlTerm_TermCondition_Locked(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now, PUSHORT code, PUSHORT count,
                                    PUSHORT value);
// The end of a dial string.
VOID KlTerm_DialDone(PKL_CONFIG_INFO ctx, ULONG channel);
