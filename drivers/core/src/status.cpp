/*
 * Turns numeric result codes into NTSTATUS values: zero is success, a listed code keeps its
 * decimal digits readable in hex, and the rest become one internal error.
 */
#include "klcore/kl_status.h"

#include "kldsp/kldsp_status.h"

namespace {

constexpr USHORT kKnownCodes[] = {0,  2,  3,  4,  5,  6,  7,   9,   10,  11,  12, 14,
                                  24, 26, 27, 28, 29, 31, 114, 118, 119, 120, 121};

// Code 114 becomes 0x114, so its status is 0xE0002114.
constexpr ULONG DecimalDigitsAsHex(USHORT code) {
  ULONG value = 0;
  ULONG shift = 0;
  do {
    value |= ULONG(code % 10) << shift;
    code = USHORT(code / 10);
    shift += 4;
  } while (code != 0);
  return value;
}

}  // namespace

NTSTATUS KlStatus(USHORT code) {
  if (code == 0) return STATUS_SUCCESS;
  for (USHORT known : kKnownCodes) {
    if (known == code) return NTSTATUS(0xE0002000u | DecimalDigitsAsHex(code));
  }
  return NTSTATUS(KL_RET_INTERNAL_ERROR);
}
