// Status numbers returned by the board API library's exports: the drivers'
// statuses and the library's own. 0 is success; 997 (ERROR_IO_PENDING) means
// an overlapped request was accepted.
#pragma once

#include <cstdint>

#include "kldsp/kldsp_status.h"

// Library statuses (the drivers use a few of them too).
#ifndef KL_RET_DEVICE_NOTFOUND
#define KL_RET_DEVICE_NOTFOUND 0xE0002200u
#endif
#ifndef KL_RET_INTERNAL_ERROR
#define KL_RET_INTERNAL_ERROR 0xE0002201u
#endif
#define KL_RET_UNKNOWN_DEVICE_ERROR 0xE0002202u
#define KL_RET_SERVICE_NOT_STARTED 0xE0002203u
#define KL_RET_CANNOT_CREATE_EVTQMUTEX 0xE0002204u
#define KL_RET_CANNOT_CREATE_EVTQEVENT 0xE0002205u
#ifndef KL_RET_NO_MEM
#define KL_RET_NO_MEM 0xE0002206u
#endif
#define KL_RET_EVENT_QUEUE 0xE0002207u
#define KL_RET_EVTQMUTEX_ABANDONED 0xE0002208u
#define KL_RET_NO_ASSOC_EVTQ 0xE0002209u
#define KL_RET_INVALID_FILEINDEX 0xE000220Au
#define KL_RET_ZERO_FILELENGTH 0xE000220Bu
#define KL_RET_COMPAT_NOTSUPPORTED 0xE000220Cu
#define KL_RET_UNKNOWN_IOTRANS_HANDLE 0xE000220Du
#define KL_RET_CANNOT_CREATE_MUTEX 0xE000220Eu
#define KL_EXCEPTION 0xE000220Fu
#ifndef KL_RET_INVALID_FILENAME
#define KL_RET_INVALID_FILENAME 0xE0002210u
#endif
#define KL_RET_VERSION_MISMATCH 0xE0002211u
#define KL_RET_MISSING_TERMINATOR 0xE0002212u
#define KL_RET_NO_FAXBD 0xE0002213u
#ifndef KL_RET_CMDBIT_IS_SET
#define KL_RET_CMDBIT_IS_SET 0xE0002214u
#endif
#ifndef KL_RET_INTERRUPT_FAILED
#define KL_RET_INTERRUPT_FAILED 0xE0002215u
#endif
#ifndef KL_RET_INCOMPATIBLE_BUFFERSIZE
#define KL_RET_INCOMPATIBLE_BUFFERSIZE 0xE0002216u
#endif
#define KL_RET_WAIT_TIMEOUT 0xC0040013u

// Bit that marks a status made by a driver or by this library.
#define KL_STATUS_CUSTOMER_BIT 0x20000000u
