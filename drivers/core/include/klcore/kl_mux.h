// Switching: joins, nodes, conference groups and routes. Each request
// returns the status of its internal code.
#pragma once

#include "klcore/kl_records.h"
#include "kldsp/kldsp_requests.h"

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
// out: the 16-byte group record.
NTSTATUS KlMux_GroupStatus(PKL_CONFIG_INFO ctx, USHORT group, PUCHAR out);
NTSTATUS KlSet_MVIPSet(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode);
NTSTATUS KlSet_MVIPReset(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode);
NTSTATUS KlSet_MVIPSwitch(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode);
// The channel's TDM gain moved by step (0: 0 dB).
NTSTATUS KlMux_StepGain(PKL_CONFIG_INFO ctx, USHORT channel, SHORT step);
// The channel's event mask and the ring count of its line interface.
NTSTATUS KlChan_SetCST(PKL_CONFIG_INFO ctx, USHORT channel, USHORT mask, UCHAR rings);

// One switch command (0x3001 connect, 0x3003 disconnect) to the DSP of
// channel 1 of board 1: mode 1 talk, 2 listen to channel 2 of board 2.
// FALSE when the DSP did not take it (or either channel has no place).
BOOLEAN KlMux_MakeMux(PKL_CONFIG_INFO ctx, USHORT code, USHORT board1, USHORT channel1, USHORT board2, USHORT channel2,
                      USHORT mode);
// A group's members slot by slot (the array of KLDSP_MUX_ARRAY_REQUEST).
NTSTATUS KlMux_GroupSet(PKL_CONFIG_INFO ctx, USHORT group, const USHORT* array);
NTSTATUS KlMux_GroupGet(PKL_CONFIG_INFO ctx, USHORT group, PUSHORT array);

// System start: the switch stopped, the group tables' lock ready.
VOID KlMux_InitSwitch(PKL_CONFIG_INFO ctx);
// Group records and member tables for ctx->confGroups groups over
// ctx->busRecords bus records (a board set-up that fills the bus layout);
// all groups closed.
NTSTATUS KlMux_AllocateGroups(PKL_CONFIG_INFO ctx);
VOID KlMux_FreeGroups(PKL_CONFIG_INFO ctx);

// Internal steps, for the drivers' own switching code.
VOID KlMux_MUXStop(PKL_CONFIG_INFO ctx);
BOOLEAN KlMux_ValidBoardMux(PKL_CONFIG_INFO ctx, USHORT record);
// 1 when switch numbers a and b lie on the same record and DSP, else 2.
USHORT chancmp(PKL_CONFIG_INFO ctx, USHORT a, USHORT b);
// Whether the talker (a board channel) must put its output on the bus:
// result 2 when a listener of the group sits on another board or DSP.
BOOLEAN KLGroupListen(PKL_CONFIG_INFO ctx, USHORT group, USHORT board, USHORT channel, PUSHORT result);
BOOLEAN KlMux_Internal_GroupEnter(PKL_CONFIG_INFO ctx, USHORT group, USHORT s, USHORT direction);
VOID KlMux_Internal_GroupLeave(PKL_CONFIG_INFO ctx, USHORT group, USHORT s);
VOID KlMux_Internal_GroupReset(PKL_CONFIG_INFO ctx, USHORT group);
VOID KlMux_Internal_GroupHold(PKL_CONFIG_INFO ctx, USHORT group);
VOID KlMux_Internal_GroupUnhold(PKL_CONFIG_INFO ctx, USHORT group);
// Audio channel numbers (128 + board): board, DSP-local channel 4, DSP 1.
BOOLEAN KlSet_GetAudioInfo(PKL_CONFIG_INFO ctx, USHORT number, PUSHORT board, PUSHORT local, PUSHORT dsp);
