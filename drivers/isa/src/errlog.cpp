// The ISA driver's own event-log entries.
#include <cstring>

#include <nt/errorlog.h>

#include "klisa/klisa_errlog.h"

namespace {

// Writes event-log entries against the driver's device object, one kind carrying a text and the
// other two numbers. Both return silently without a context, a device or a packet, so logging
// cannot fail its caller.
const WCHAR kTooLong[] = u"entrySize >= ERROR_LOG_MAXIMUM_SIZE";
constexpr ULONG kTextOverhead = 50;  // packet header and the terminator

PVOID LogObject(PKL_ISA_CONTEXT ctx) { return ctx->core.deviceObject; }

ULONG Length(PCWSTR text) {
  ULONG n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

VOID KlErrorLogText(PKL_ISA_CONTEXT ctx, PCWSTR text) {
  if (!ctx || !LogObject(ctx) || !text) return;
  // Checked before the size is narrowed to UCHAR below, where a larger value would wrap.
  if (kTextOverhead + 2 * Length(text) >= ERROR_LOG_MAXIMUM_SIZE) text = kTooLong;
  // Includes the terminator: ten characters take 22 bytes.
  const ULONG bytes = 2 * (Length(text) + 1);
  const ULONG size = sizeof(IO_ERROR_LOG_PACKET) + bytes;
  auto* p = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(LogObject(ctx), UCHAR(size)));
  if (!p) return;
  p->ErrorCode = NTSTATUS(KLISA_EVT_TEXT);
  p->NumberOfStrings = 1;
  p->StringOffset = sizeof(IO_ERROR_LOG_PACKET);
  std::memcpy(reinterpret_cast<PUCHAR>(p) + sizeof(IO_ERROR_LOG_PACKET), text, bytes);
  IoWriteErrorLogEntry(p);
}

VOID KlErrorLogValue(PKL_ISA_CONTEXT ctx, ULONG value1, ULONG value2) {
  if (!ctx || !LogObject(ctx)) return;
  auto* p = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(LogObject(ctx), sizeof(IO_ERROR_LOG_PACKET)));
  if (!p) return;
  p->ErrorCode = NTSTATUS(KLISA_EVT_VALUE);
  p->UniqueErrorValue = value1;
  p->DumpDataSize = sizeof(ULONG);
  // The packet structure already has room for one ULONG of dump data, so no extra size was
  // allocated.
  p->DumpData[0] = value2;
  IoWriteErrorLogEntry(p);
}
