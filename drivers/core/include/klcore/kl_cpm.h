// Call progress and general tone detection of a channel.
#pragma once

#include "klcore/kl_records.h"

// Call-progress monitoring (IOCTL_KLDSP_L_XCPM).
NTSTATUS KlCpm_XCPM(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_TERM_BLOCK* term);
// Starts call-progress monitoring (also after a beep); TRUE when started.
BOOLEAN KlCpm_StartXCPM(PKL_CONFIG_INFO ctx, ULONG channel);

// Index (0 .. 2) of the first user-tone slot whose key is key.
BOOLEAN KlGtd_GetToneInfo(PKL_CONFIG_INFO ctx, ULONG channel, USHORT key, PULONG slot);
// The digit, action and flags of the first user-tone slot whose key is key;
// FALSE when no slot has it.
BOOLEAN KlGtd_GetGtdInfo(PKL_CONFIG_INFO ctx, ULONG channel, USHORT key, PUCHAR digit, PUCHAR action, PUCHAR flags);
// The same for the DSP's tone slot of a user-tone result (15 .. 17): the
// channel slot it names, whatever key it holds; other slots by key.
BOOLEAN KlGtd_GetResultInfo(PKL_CONFIG_INFO ctx, ULONG channel, USHORT toneSlot, USHORT key, PUCHAR digit,
                            PUCHAR action, PUCHAR flags);
