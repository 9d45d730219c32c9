// Synchronous channel functions.
#include "klcore/kl_chan.h"

// Placeholder until the channel functions are built; refuses.
NTSTATUS KlChan_funcs(PKL_CONFIG_INFO ctx, PIRP irp) { return STATUS_NOT_IMPLEMENTED; }
