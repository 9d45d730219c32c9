// Routes between channels and bus slots.
#include "klcore/kl_mux.h"

// Placeholders until routes are built; each refuses.
NTSTATUS KlSet_MVIPSet(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlSet_MVIPReset(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlSet_MVIPSwitch(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode) { return STATUS_NOT_IMPLEMENTED; }
