// Line, dialling and digit exports: hook, wink, dial and call strings,
// digit collection and control, channel status and call result, the
// channel's event, monitor and termination masks, gains and parameters,
// stopping a channel, and the sub-type and enable switch of phone-side
// channels.
//
// The Ex forms take an overlapped argument: (OVERLAPPED*)-1 uses the
// channel's own record, null makes the call synchronous (it returns when the
// driver completes the request), any other value is the caller's record. A
// request the driver queues returns 997 (ERROR_IO_PENDING), which means
// accepted. The plain forms pass -1.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"
#include "win32/fileapi.h"

#pragma pack(push, 1)

// Result of the last call string: word 1 the call-progress termination,
// word 2 its sub-termination; word 0 is always 0.
struct KL_CALL_RESULT {
  uint32_t words[9];
};

// Status of a channel: word 1 the event mask, word 2 the function code,
// word 3 the state (0 when idle), word 4 the last termination, word 5 the
// bytes done, word 6 the digit count, word 7 the byte count, word 8 the line
// status (bit 3: on hook), word 9 the status word; word 0 is always 0.
struct KL_CHANNEL_STATUS {
  uint32_t words[10];
};

#pragma pack(pop)

static_assert(sizeof(KL_CALL_RESULT) == 36);
static_assert(sizeof(KL_CHANNEL_STATUS) == 40);

extern "C" {

// Hook and wink of line (trunk) channels; other channels give
// KL_RET_NOT_AVAILABLE. The control record of the plain hook forms is not read.
KLDSP_API uint32_t KLOffHook(int32_t channel, KL_IO_CONTROL* unused = nullptr);
KLDSP_API uint32_t KLOffHookEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLOnHook(int32_t channel, KL_IO_CONTROL* unused = nullptr);
KLDSP_API uint32_t KLOnHookEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLWink(int32_t channel, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLWinkEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped);

// Dialling: strings of at most 127 characters. The call-string forms follow
// the dial with call-progress analysis; the plain dial-string forms do not
// read their control record.
KLDSP_API uint32_t KLDialStringA(int32_t channel, const char* digits, KL_IO_CONTROL* unused = nullptr);
KLDSP_API uint32_t KLDialStringExA(int32_t channel, const char* digits, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLDialStringExW(int32_t channel, const char16_t* digits, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLDialStringW(int32_t channel, const char16_t* digits, KL_IO_CONTROL* unused = nullptr);
KLDSP_API uint32_t KLCallStringA(int32_t channel, const char* digits, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLCallStringExA(int32_t channel, const char* digits, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLCallStringExW(int32_t channel, const char16_t* digits, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLCallStringW(int32_t channel, const char16_t* digits, KL_IO_CONTROL* io);

// Call-progress analysis without a dial, and the result of the last call.
KLDSP_API uint32_t KLxCPM(int32_t channel, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLxCPMEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLGetCallResult(int32_t channel, KL_CALL_RESULT* result);

// Digits: collection into io's buffer (capacity io's Length; a collection
// that completes at once leaves the byte count there), one digit from the
// queue, emptying the queue, and detection and queue control.
KLDSP_API uint32_t KLGetDigits(int32_t channel, KL_IO_CONTROL* io);
KLDSP_API uint32_t KLGetDigitsEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped);
KLDSP_API uint32_t KLReadDigit(int32_t channel, uint8_t* digit);
KLDSP_API uint32_t KLClearDigits(int32_t channel);
KLDSP_API uint32_t KLControlDigits(int32_t channel, int32_t dtmfEnableMask, int32_t queueControl);

// Channel status (the channel may be a board alias, 129 or 257 onward), and
// the last termination alone: its event code, or 0xFFFFFFFF (-1) when the
// request fails.
KLDSP_API uint32_t KLGetStatus(int32_t channel, KL_CHANNEL_STATUS* status);
KLDSP_API uint32_t KLGetLastTerm(int32_t channel);

// The channel's event mask and ring count, parameters, default call-progress
// mode, termination and monitor masks, gain in dB and gain steps.
KLDSP_API uint32_t KLSetEvents(int32_t channel, int32_t eventMask, int32_t numRings);
KLDSP_API uint32_t KLSetParam(int32_t channel, int32_t id, int32_t value);
KLDSP_API uint32_t KLSetDefCPM(int32_t channel, int32_t mode);
KLDSP_API uint32_t KLSetTerm(int32_t channel, int32_t termMask);
KLDSP_API uint32_t KLSetMoni(int32_t channel, int32_t moniMask);
KLDSP_API uint32_t KLSetGain(int32_t channel, int32_t gain);
KLDSP_API uint32_t KLStepGain(int32_t channel, int32_t step);

// Stopping a channel (it may be a board alias); KLStopChannel stops with
// mode 2, cancelling the channel's queued requests too.
KLDSP_API uint32_t KLStopCh(int32_t channel, int32_t mode);
KLDSP_API uint32_t KLStopChannel(int32_t channel);

// Sub-type of a channel; the out gets 0xFFFF when the request fails.
KLDSP_API uint32_t KLSetChannelSubType(int32_t channel, int32_t subType);
KLDSP_API uint32_t KLGetChannelSubType(int32_t channel, uint16_t* subType);

// Enable switch of a phone-side channel; other channels give
// KL_RET_NOT_AVAILABLE.
KLDSP_API uint32_t KLChannelEnableDisable(int32_t channel, int32_t value);

}  // extern "C"
