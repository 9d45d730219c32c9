// Switching: joins, nodes and conference groups.
#include "klcore/kl_mux.h"

// Placeholders until switching is built; each refuses.
NTSTATUS KlMux_AmxStart(PKL_CONFIG_INFO ctx, PUCHAR out) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_AmxStop(PKL_CONFIG_INFO ctx, UCHAR total, UCHAR number) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_AmxOff(PKL_CONFIG_INFO ctx, UCHAR total, UCHAR number) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_AmxMake(PKL_CONFIG_INFO ctx, USHORT a, USHORT b) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_AmxBreak(PKL_CONFIG_INFO ctx, USHORT a, USHORT b) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_SetNode(PKL_CONFIG_INFO ctx, USHORT board, USHORT x, USHORT y) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_ResetNode(PKL_CONFIG_INFO ctx, USHORT board, USHORT x, USHORT y) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_GroupOpen(PKL_CONFIG_INFO ctx, PUSHORT out) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_GroupClose(PKL_CONFIG_INFO ctx, USHORT group) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_GroupReset(PKL_CONFIG_INFO ctx, USHORT group) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_GroupEnter(PKL_CONFIG_INFO ctx, USHORT channel, USHORT group, USHORT direction) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_GroupLeave(PKL_CONFIG_INFO ctx, USHORT channel, USHORT group) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_GroupHold(PKL_CONFIG_INFO ctx, USHORT group) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_GroupUnhold(PKL_CONFIG_INFO ctx, USHORT group) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS KlMux_GroupStatus(PKL_CONFIG_INFO ctx, USHORT group, PUCHAR out) { return STATUS_NOT_IMPLEMENTED; }
VOID KlMux_MakeMux(PKL_CONFIG_INFO ctx, USHORT code, USHORT record1, USHORT channel1, USHORT record2,
                   USHORT channel2, USHORT mode) {}
