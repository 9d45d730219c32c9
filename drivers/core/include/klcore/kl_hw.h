// DSP mailbox of a board and the locks around the board's hardware.
#pragma once

#include "klcore/kl_records.h"

// Hardware lock (board windows) and ISR lock (channel state against the
// message dispatch). Order: ISR lock, then hardware lock.
VOID KlHw_LockHardware(PKL_CONFIG_INFO ctx);
VOID KlHw_UnlockHardware(PKL_CONFIG_INFO ctx);
VOID KlHw_LockISR(PKL_CONFIG_INFO ctx);
VOID KlHw_UnlockISR(PKL_CONFIG_INFO ctx);

// Mailbox.
BOOLEAN KlHw_SendCommand(PKL_CONFIG_INFO ctx, const USHORT command[5], ULONG dsp);
BOOLEAN KlHw_SendCmdData(PKL_CONFIG_INFO ctx, const USHORT* words, ULONG count, ULONG dsp);
BOOLEAN KlHw_SendDigData(PKL_CONFIG_INFO ctx, const UCHAR* bytes, ULONG count, ULONG dsp);
BOOLEAN KlHw_ReceiveMsgData(PKL_CONFIG_INFO ctx, PUSHORT destination, ULONG count, ULONG dsp, ULONG offset);
VOID KlHw_WriteChanStatus(PKL_CONFIG_INFO ctx, USHORT localChannel, USHORT a, USHORT b, ULONG dsp);
NTSTATUS KlHw_Enable_KLDSP_Interrupts(PKL_CONFIG_INFO ctx);
VOID KlHw_Disable_KLDSP_Interrupts(PKL_CONFIG_INFO ctx);
