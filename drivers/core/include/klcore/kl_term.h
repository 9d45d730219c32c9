// Termination conditions and the end of every channel operation.
#pragma once

#include "klcore/kl_records.h"

// Resets the channel's operation state; code 0 is the full reset before a
// new operation. Called under the ISR lock.
NTSTATUS KlTerm_ResetState(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value);
