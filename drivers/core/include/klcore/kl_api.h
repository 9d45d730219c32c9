// System start and stop, channel stop, hook and wink.
#pragma once

#include "klcore/kl_records.h"

NTSTATUS KlApi_SysStart(PKL_CONFIG_INFO ctx);
NTSTATUS KlApi_SysStop(PKL_CONFIG_INFO ctx);
// A channel of 128 or more stands for channel channels + (number - 128).
NTSTATUS KlApi_ChanStop(PKL_CONFIG_INFO ctx, ULONG channel);
// hookState 1 on hook, other values off hook.
NTSTATUS KlChan_SetHook(PKL_CONFIG_INFO ctx, ULONG channel, USHORT hookState);
NTSTATUS KlApi_DoWink(PKL_CONFIG_INFO ctx, ULONG channel);
