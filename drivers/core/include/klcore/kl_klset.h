// The SET sub-functions (KLSET_) of a channel.
#pragma once

#include "klcore/kl_control.h"
#include "klcore/kl_records.h"

// Runs the sub-function named by the request's action word (IOCTL_KLDSP_L_SET);
// the reply is written into the request buffer and its length into the
// request. The channel word must name a channel record, except for the
// route sub-functions, whose routes check their own numbers.
NTSTATUS KlSet_SubFunction(const KL_CONTROL_REQUEST& r);

// The built-in call-progress tone table: 15 records of 20 words.
#define KL_BUILTIN_CPM_TONES 15
extern const USHORT KlSet_BuiltinCpmTones[KL_BUILTIN_CPM_TONES][20];
