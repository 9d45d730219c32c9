// Switching: joins, nodes, conference groups and routes. Each returns the
// status of its internal code.
#pragma once

#include "klcore/kl_records.h"

NTSTATUS KlMux_AmxStart(PKL_CONFIG_INFO ctx, PUCHAR out);
NTSTATUS KlMux_AmxStop(PKL_CONFIG_INFO ctx, UCHAR total, UCHAR number);
NTSTATUS KlMux_AmxOff(PKL_CONFIG_INFO ctx, UCHAR total, UCHAR number);
NTSTATUS KlMux_AmxMake(PKL_CONFIG_INFO ctx, USHORT a, USHORT b);
NTSTATUS KlMux_AmxBreak(PKL_CONFIG_INFO ctx, USHORT a, USHORT b);
NTSTATUS KlMux_SetNode(PKL_CONFIG_INFO ctx, USHORT board, USHORT x, USHORT y);
NTSTATUS KlMux_ResetNode(PKL_CONFIG_INFO ctx, USHORT board, USHORT x, USHORT y);
NTSTATUS KlMux_GroupOpen(PKL_CONFIG_INFO ctx, PUSHORT out);
NTSTATUS KlMux_GroupClose(PKL_CONFIG_INFO ctx, USHORT group);
NTSTATUS KlMux_GroupReset(PKL_CONFIG_INFO ctx, USHORT group);
NTSTATUS KlMux_GroupEnter(PKL_CONFIG_INFO ctx, USHORT channel, USHORT group, USHORT direction);
NTSTATUS KlMux_GroupLeave(PKL_CONFIG_INFO ctx, USHORT channel, USHORT group);
NTSTATUS KlMux_GroupHold(PKL_CONFIG_INFO ctx, USHORT group);
NTSTATUS KlMux_GroupUnhold(PKL_CONFIG_INFO ctx, USHORT group);
NTSTATUS KlMux_GroupStatus(PKL_CONFIG_INFO ctx, USHORT group, PUCHAR out);
NTSTATUS KlSet_MVIPSet(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode);
NTSTATUS KlSet_MVIPReset(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode);
NTSTATUS KlSet_MVIPSwitch(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode);
// One switch command (0x3001 connect, 0x3003 disconnect) to the DSP of
// channel 1 of record 1: mode 1 talk, 2 listen to channel 2 of record 2.
VOID KlMux_MakeMux(PKL_CONFIG_INFO ctx, USHORT code, USHORT record1, USHORT channel1, USHORT record2,
                   USHORT channel2, USHORT mode);
