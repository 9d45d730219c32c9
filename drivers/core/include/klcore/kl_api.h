// System start and stop, channel stop, hook and wink.
#pragma once

#include "klcore/kl_records.h"

// Brings a board whose firmware runs to every channel ready: defaults, the
// configuration and the tones, the board-wide tables, the channels. A start
// step whose commands the DSPs did not take fails the start with the
// malfunction status (internal code 5); a failed configuration read with its
// status. A failed start leaves the board interrupt masked.
NTSTATUS KlApi_SysStart(PKL_CONFIG_INFO ctx);
// Closes the channels' event queues, clears the started flag and masks the
// board interrupt.
NTSTATUS KlApi_SysStop(PKL_CONFIG_INFO ctx);

// Parts of the start: the built-in tables, the line-interface, codec and
// activity-detector tables from the configuration, one channel's defaults.
VOID KlApi_InitBuiltInTables(PKL_CONFIG_INFO ctx);
VOID KlApi_InitPstnDefaults(PKL_CONFIG_INFO ctx);
VOID KlApi_InitPxdDefaults(PKL_CONFIG_INFO ctx);
VOID KlApi_InitActdDefaults(PKL_CONFIG_INFO ctx);
// Takes the ISR lock: the start runs with the board's interrupts enabled.
VOID KlApi_InitChannelDefaults(PKL_CONFIG_INFO ctx, ULONG channel);
// A channel record's record start values: the alert tone, no pre-trigger,
// no armed record started.
VOID KlApi_InitRecordStartValues(PKL_CONFIG_INFO ctx, ULONG channel);
// A channel of 128 or more stands for channel channels + (number - 128).
NTSTATUS KlApi_ChanStop(PKL_CONFIG_INFO ctx, ULONG channel);
// hookState 1 on hook, other values off hook. A hook command the DSP did not
// take leaves the channel idle and returns KL_RET_CMDBIT_IS_SET.
NTSTATUS KlChan_SetHook(PKL_CONFIG_INFO ctx, ULONG channel, USHORT hookState);
NTSTATUS KlApi_DoWink(PKL_CONFIG_INFO ctx, ULONG channel);
