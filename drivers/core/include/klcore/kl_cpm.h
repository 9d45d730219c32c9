// Call progress and general tone detection of a channel.
#pragma once

#include "klcore/kl_records.h"

// Makes the channel's cpmMode the mode in effect at the DSP.
BOOLEAN KlCpm_UpdateCPMmode(PKL_CONFIG_INFO ctx, ULONG channel);
// The digit, action and flags of the first user-tone slot whose key is key;
// FALSE when no slot has it.
BOOLEAN KlGtd_GetGtdInfo(PKL_CONFIG_INFO ctx, ULONG channel, USHORT key, PUCHAR digit, PUCHAR action,
                         PUCHAR flags);
// Starts digit collection (also after a beep); TRUE when started.
BOOLEAN KlDtmf_GetDtmf(PKL_CONFIG_INFO ctx, ULONG channel);
// Starts call-progress monitoring (also after a beep); TRUE when started.
BOOLEAN KlCpm_StartXCPM(PKL_CONFIG_INFO ctx, ULONG channel);
