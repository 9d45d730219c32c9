// A channel's call-progress mode in effect.
#pragma once

#include "klcore/kl_records.h"

// Makes the channel's cpmMode the mode in effect; entering call analysis
// clears the call-progress result area. Called under the ISR lock.
BOOLEAN KlCpm_UpdateCPMmode_Locked(PKL_CONFIG_INFO ctx, ULONG channel);
