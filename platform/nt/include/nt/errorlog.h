// The I/O error log: drivers' error-log packets go to the system event log,
// with the driver's service name as their source.
#pragma once

#include "nt/io.h"

#ifdef __cplusplus
extern "C" {
#endif

// The largest packet, insertion strings included.
#define ERROR_LOG_MAXIMUM_SIZE 152

typedef struct _IO_ERROR_LOG_PACKET {
  UCHAR MajorFunctionCode;
  UCHAR RetryCount;
  USHORT DumpDataSize;     // bytes of DumpData
  USHORT NumberOfStrings;  // NUL-terminated UTF-16 strings at StringOffset
  USHORT StringOffset;     // from the start of the packet
  USHORT EventCategory;
  NTSTATUS ErrorCode;
  ULONG UniqueErrorValue;
  NTSTATUS FinalStatus;
  ULONG SequenceNumber;
  ULONG IoControlCode;
  LARGE_INTEGER DeviceOffset;
  ULONG DumpData[1];
} IO_ERROR_LOG_PACKET, *PIO_ERROR_LOG_PACKET;

// A zeroed packet of EntrySize bytes for a driver or device object; NULL
// when EntrySize is below the packet header, above ERROR_LOG_MAXIMUM_SIZE,
// or IoObject is neither.
PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize);
// Writes the packet to the event log and frees it. The event's insertion
// string %1 is the driver's name; the packet's strings follow as %2, %3...
VOID IoWriteErrorLogEntry(PVOID ElEntry);
// Frees a packet without writing it.
VOID IoFreeErrorLogEntry(PVOID ElEntry);

#ifdef __cplusplus
}
#endif

static_assert(sizeof(IO_ERROR_LOG_PACKET) == 48, "error-log packet layout");
static_assert(offsetof(IO_ERROR_LOG_PACKET, ErrorCode) == 12, "error-log packet layout");
static_assert(offsetof(IO_ERROR_LOG_PACKET, DeviceOffset) == 32, "error-log packet layout");
static_assert(offsetof(IO_ERROR_LOG_PACKET, DumpData) == 40, "error-log packet layout");
