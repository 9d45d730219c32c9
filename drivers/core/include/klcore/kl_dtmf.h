// Dialling and digit collection of a channel.
#pragma once

#include "klcore/kl_records.h"

// The dial alphabet; the first L characters are accepted (L the configured
// dialling alphabet length, 0 or more than the alphabet meaning all).
#define KL_DIAL_ALPHABET "0123456789ABCD*#PTW,&MLIX"
#define KL_DIAL_ALPHABET_LENGTH 25u

// Stores the accepted characters of string (at most length bytes, up to its
// 0 byte) upper-cased into the dial buffer; returns the count stored.
// Called under the ISR lock: the deferred routine reads the dial position.
ULONG KlDtmf_Dtmf2Buffer_Locked(PKL_CONFIG_INFO ctx, ULONG channel, const CHAR* string, ULONG length);
// A dial string (IOCTL_KLDSP_L_DIAL_NORM): KL_RET_BUSY unless the channel is
// idle; the end is reported by EVT_DIALED.
NTSTATUS KlDtmf_Dial(PKL_CONFIG_INFO ctx, ULONG channel, const CHAR* string, ULONG length);
// A call string: off hook, dial, then call analysis (IOCTL_KLDSP_L_XDIAL).
NTSTATUS KlDtmf_XCall(PKL_CONFIG_INFO ctx, ULONG channel, const CHAR* string, ULONG length,
                      const KLDSP_TERM_BLOCK* term);
// Digit collection (IOCTL_KLDSP_L_GET_DIGITS); the term block's buffer is
// the channel's bufAddress.
NTSTATUS KlDtmf_ReqDTMFstr(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_TERM_BLOCK* term);
// Starts digit collection (also after a beep); TRUE when started.
BOOLEAN KlDtmf_GetDtmf(PKL_CONFIG_INFO ctx, ULONG channel);
