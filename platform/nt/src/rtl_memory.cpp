// Memory helpers of the run-time library.
#include <cstring>

#include "nt/rtl.h"

extern "C" {

// Wraps the C library's memory fills and copies, skipping the call when the length is zero, and
// adds a byte-by-byte comparison.
VOID RtlZeroMemory(PVOID Destination, SIZE_T Length) {
  if (Length) std::memset(Destination, 0, Length);
}

VOID RtlFillMemory(PVOID Destination, SIZE_T Length, UCHAR Fill) {
  if (Length) std::memset(Destination, Fill, Length);
}

VOID RtlCopyMemory(PVOID Destination, const VOID* Source, SIZE_T Length) {
  if (Length) std::memcpy(Destination, Source, Length);
}

VOID RtlMoveMemory(PVOID Destination, const VOID* Source, SIZE_T Length) {
  if (Length) std::memmove(Destination, Source, Length);
}

// Returns how many leading bytes match rather than an ordering: "abcd" against "abxd" gives 2, and
// equal blocks give Length.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
  auto a = static_cast<const unsigned char*>(Source1);
  auto b = static_cast<const unsigned char*>(Source2);
  SIZE_T i = 0;
  while (i < Length && a[i] == b[i]) ++i;
  return i;
}

}  // extern "C"
