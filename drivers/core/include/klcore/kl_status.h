// Internal result codes of the driver core and their user-mode statuses.
#pragma once

#include <nt/ntdef.h>

// Internal codes; KlStatus turns them into the statuses callers see.
enum KL_CODE : USHORT {
  KLC_SUCCESS = 0,
  KLC_NO_DIGIT = 2,
  KLC_STARTED = 3,
  KLC_NOT_STARTED = 4,
  KLC_MALFUNCTION = 5,
  KLC_INVALID_FUNC = 6,
  KLC_INVALID_HW_INT = 7,
  KLC_INVALID_CHANNEL = 9,
  KLC_BUSY = 10,
  KLC_IDLE = 11,
  KLC_INVALID_PARAM = 12,
  KLC_NOT_AVAILABLE = 14,
  KLC_EXTENDED_ERROR = 24,
  KLC_NO_MUX = 26,
  KLC_MUX_ON = 27,
  KLC_MUX_OFF = 28,
  KLC_BAD_JOIN = 29,
  KLC_BAD_CURSOR = 31,
  KLC_INTERNAL = 37,  // no status of its own: 0xE0002201
  KLC_BADHANDLE = 114,
  KLC_QFILL = 118,
  KLC_QEMPTY = 119,
  KLC_BADFUNCTION = 120,
  KLC_BADPARAM = 121,
};

// The status of an internal code: 0xE0002000 plus the code's decimal digits
// read as hexadecimal digits; a code not in the table gives 0xE0002201.
NTSTATUS KlStatus(USHORT code);
