// Termination conditions and the end of channel operations.
#include "klcore/kl_term.h"

// Placeholder until termination is built; refuses.
NTSTATUS KlTerm_ResetState(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) { return STATUS_NOT_IMPLEMENTED; }
