// System start and stop, channel stop, hook and wink.
#include "klcore/kl_api.h"

// Placeholders until system start and stop are built; each refuses.
NTSTATUS KlApi_SysStart(PKL_CONFIG_INFO ctx) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlApi_SysStop(PKL_CONFIG_INFO ctx) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlApi_ChanStop(PKL_CONFIG_INFO ctx, ULONG channel) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlChan_SetHook(PKL_CONFIG_INFO ctx, ULONG channel, USHORT hookState) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlApi_DoWink(PKL_CONFIG_INFO ctx, ULONG channel) { return STATUS_NOT_IMPLEMENTED; }
