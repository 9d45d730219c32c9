// Event-log writers of the driver core.
#include <cstddef>
#include <cstring>

#include "klcore/kl_errlog.h"

namespace {

// Builds event-log packets for the driver object and hands them to the I/O manager. Writers with a
// board context first check that a driver object can be reached and that the context's log level
// lets the entry through, then number the packet from the context's counter. The load-time writer
// has no context, so it skips the filter and the counter. When a packet cannot be allocated, the
// entry is dropped silently.
constexpr UCHAR kPacketBytes = sizeof(IO_ERROR_LOG_PACKET);

// Level 1 switches these entries off altogether; otherwise it is a threshold. With `logLevel` 3,
// an entry of level 2 is dropped and one of level 3 is written.
bool FilterPasses(const KL_CONFIG_INFO* ctx, ULONG level) { return ctx->logLevel != 1 && level >= ctx->logLevel; }
bool DiagnosticsOn(const KL_CONFIG_INFO* ctx) { return ctx->logLevel == 2 || ctx->logLevel == 3; }

PDRIVER_OBJECT DriverOf(const KL_CONFIG_INFO* ctx) {
  return ctx->deviceObject ? ctx->deviceObject->DriverObject : NULL;
}

// A packet with the writers' common header, dump data copied; NULL when it
// cannot be allocated.
PIO_ERROR_LOG_PACKET NewPacket(PVOID object, ULONG code, NTSTATUS finalStatus, const void* dump, USHORT dumpBytes) {
  // The dump starts inside the fixed structure, so the size is counted from DumpData's offset and
  // raised to the full structure when the dump is small.
  const ULONG withDump = ULONG(offsetof(IO_ERROR_LOG_PACKET, DumpData)) + dumpBytes;
  const ULONG size = withDump > kPacketBytes ? withDump : kPacketBytes;
  auto* p = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(object, UCHAR(size)));
  if (!p) return NULL;
  p->MajorFunctionCode = 0;
  p->RetryCount = 0;
  p->NumberOfStrings = 0;
  p->ErrorCode = NTSTATUS(code);
  p->UniqueErrorValue = 1;
  p->FinalStatus = finalStatus;
  p->DumpDataSize = dumpBytes;
  if (dumpBytes) std::memcpy(p->DumpData, dump, dumpBytes);
  return p;
}

VOID WriteCounted(PKL_CONFIG_INFO ctx, PVOID object, ULONG code, NTSTATUS finalStatus, const void* dump,
                  USHORT dumpBytes) {
  PIO_ERROR_LOG_PACKET p = NewPacket(object, code, finalStatus, dump, dumpBytes);
  if (!p) return;
  // Counted only once a packet exists, so a failed allocation leaves no gap in the sequence.
  p->SequenceNumber = ctx->logSequence++;
  IoWriteErrorLogEntry(p);
}

// Copied bytewise because `at` need not be aligned for the value; the bytes keep the machine's own
// order.
void Put16(PUCHAR at, USHORT v) { std::memcpy(at, &v, 2); }
void Put32(PUCHAR at, ULONG v) { std::memcpy(at, &v, 4); }

}  // namespace

VOID KlErrorLoadingDriver(ULONG code, NTSTATUS finalStatus, PDRIVER_OBJECT driver) {
  if (!driver) return;
  PIO_ERROR_LOG_PACKET p = NewPacket(driver, code, finalStatus, NULL, 0);
  if (!p) return;
  p->SequenceNumber = 0;
  IoWriteErrorLogEntry(p);
}

VOID KlErrorLog(PKL_CONFIG_INFO ctx, ULONG code, ULONG level, NTSTATUS finalStatus) {
  if (!ctx || !DriverOf(ctx) || !FilterPasses(ctx, level)) return;
  WriteCounted(ctx, DriverOf(ctx), code, finalStatus, NULL, 0);
}

VOID KLLogBoardParams(PKL_CONFIG_INFO ctx) {
  if (!ctx || !DriverOf(ctx) || !DiagnosticsOn(ctx)) return;
  const USHORT dump[6] = {0xFFFF, 0, ctx->hardwareWord11, ctx->hardwareWord10, ctx->boardWord[0], ctx->boardWord[1]};
  WriteCounted(ctx, DriverOf(ctx), KL_EVT_BOARD_PARAMS, STATUS_SUCCESS, dump, sizeof dump);
}

VOID KLLogBoardResetFailure(PKL_CONFIG_INFO ctx, USHORT first, USHORT second, const UCHAR* block1,
                            const UCHAR* block2) {
  if (!ctx || !DriverOf(ctx) || !DiagnosticsOn(ctx)) return;
  // Four markers take 16 bytes and the two words 4, so both blocks together must fit in the
  // remaining 26. Zero-filled for the case that a block is NULL.
  UCHAR dump[46] = {};
  PUCHAR at = dump;
  Put32(at, 0xFFFFFFFF), at += 4;
  Put16(at, first), at += 2;
  Put16(at, second), at += 2;
  Put32(at, 0xFFFFFFFF), at += 4;
  if (block1) std::memcpy(at, block1, KL_RESET_FAILURE_BLOCK1);
  // Advances even when the block is missing, so the fields behind it keep their offsets in the
  // dump.
  at += KL_RESET_FAILURE_BLOCK1;
  Put32(at, 0xFFFFFFFF), at += 4;
  if (block2) std::memcpy(at, block2, KL_RESET_FAILURE_BLOCK2);
  at += KL_RESET_FAILURE_BLOCK2;
  Put32(at, 0xFFFFFFFF);
  WriteCounted(ctx, DriverOf(ctx), KL_EVT_RESET_FAILURE, KL_STATUS_RESET_FAILURE, dump, sizeof dump);
}

VOID LogShutdown(const CHAR*) {}
