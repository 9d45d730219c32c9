// The SET sub-functions (KLSET_) of a channel.
#pragma once

#include "klcore/kl_records.h"

// Runs the sub-function named by the request's action word; the reply is
// written into the request buffer and its length into the request.
NTSTATUS KlSet_SubFunction(PKL_CONFIG_INFO ctx, PIRP irp, USHORT channel, PUCHAR buffer, ULONG length);

// The built-in call-progress tone table: 15 records of 20 words.
#define KL_BUILTIN_CPM_TONES 15
extern const USHORT KlSet_BuiltinCpmTones[KL_BUILTIN_CPM_TONES][20];
