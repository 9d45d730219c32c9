// The ISA driver's control switch: the channel engine's control switch for
// the one ISA device, with the requests that answer for a board picked by
// the request, the ISA switch command, and the ranges of the event and
// stream requests.
#include <cstring>

#include <hapi/hapi.h>
#include <kldsp/kldsp_ioctl.h>
#include <kldsp/kldsp_requests.h>
#include <kldsp/kldsp_status.h>
#include <klcore/kl_cmd.h>
#include <klcore/kl_kldsp.h>

#include "klisa/klisa_control.h"
#include "klisa/klisa_entry.h"

namespace {

constexpr ULONG kSwitchCmdBytes = 19;
constexpr ULONG kGeventBytes = 32;

PKL_ISA_CONTEXT Context(PDEVICE_OBJECT device) { return static_cast<PKL_ISA_CONTEXT>(device->DeviceExtension); }

struct Request {
  PKL_ISA_CONTEXT ctx;
  PIRP irp;
  ULONG inLength;
  PUCHAR buffer;

  USHORT Word(ULONG offset) const {
    USHORT v;
    std::memcpy(&v, buffer + offset, sizeof v);
    return v;
  }
  ULONG Dword(ULONG offset) const {
    ULONG v;
    std::memcpy(&v, buffer + offset, sizeof v);
    return v;
  }
  VOID PutWord(ULONG offset, USHORT v) const { std::memcpy(buffer + offset, &v, sizeof v); }
  VOID PutDword(ULONG offset, ULONG v) const { std::memcpy(buffer + offset, &v, sizeof v); }
  BOOLEAN Holds(ULONG bytes) const { return inLength >= bytes && buffer != NULL; }
  VOID Out(ULONG bytes) const { irp->IoStatus.Information = bytes; }
};

// Channel numbers of the event and stream requests: below the boards plus
// channels, and a record of its own (the board-level records are at least
// as many as the boards).
BOOLEAN InRange(const KL_ISA_CONTEXT* ctx, ULONG channel) {
  return channel < ULONG(ctx->boards) + ctx->core.channels && channel < ctx->totalRecords;
}

NTSTATUS Check(const Request& r) {
  if (!r.Holds(sizeof(KLDSP_CHECK_REQUEST))) return STATUS_BUFFER_TOO_SMALL;
  const KL_ISA_CONTEXT* ctx = r.ctx;
  const KL_CONFIG_INFO& core = ctx->core;
  auto* b = reinterpret_cast<KLDSP_CHECK_REQUEST*>(r.buffer);
  USHORT lineWord;
  std::memcpy(&lineWord, core.lineDefault + 5, sizeof lineWord);
  b->lineTime = USHORT(lineWord * 8);
  b->extraChannels = ctx->boardRecords;
  b->boardChannels = UCHAR(ctx->boards);
  b->status = core.boardError != 0 ? 0xFF : (KlIsa_Started(ctx) ? 1 : 0);
  b->channels = UCHAR(core.channels);
  b->one = 1;
  b->boardMode = core.boardMode == 0 ? 1 : core.boardMode;
  b->confGroups = UCHAR(core.confGroups);
  b->totalSlots = UCHAR(core.totalSlots);
  b->firstOwnSlot = UCHAR(core.firstOwnSlot);
  b->busRecords = UCHAR(core.busRecords);
  b->firstBoardRecord = UCHAR(core.firstBoardRecord);
  r.Out(sizeof(KLDSP_CHECK_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS Version(const Request& r, BOOLEAN type) {
  if (!r.Holds(sizeof(KLDSP_VERSION_REQUEST))) return STATUS_BUFFER_TOO_SMALL;
  auto* b = reinterpret_cast<KLDSP_VERSION_REQUEST*>(r.buffer);
  if (type) {
    b->word[0] = 1;
    b->word[2] = r.ctx->hw[0].dspFirmwareCode;
  } else {
    b->word[0] = r.ctx->core.version;
    b->word[1] = r.ctx->board[0].boardId;
    b->word[2] = r.ctx->board[0].firmwareVersion;
  }
  r.Out(sizeof(KLDSP_VERSION_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS Serial(const Request& r) {
  if (!r.Holds(sizeof(KLDSP_SERIAL_REQUEST))) return STATUS_BUFFER_TOO_SMALL;
  const USHORT board = r.Word(0);
  if (board >= r.ctx->boards) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  std::memcpy(reinterpret_cast<KLDSP_SERIAL_REQUEST*>(r.buffer)->serialNumber, r.ctx->serial[board], 8);
  r.Out(sizeof(KLDSP_SERIAL_REQUEST));
  return STATUS_SUCCESS;
}

// A board's entry, or a foreign bus device's slot count.
NTSTATUS BoardInfo(const Request& r) {
  if (!r.Holds(sizeof(KLDSP_BOARDINFO_REQUEST))) return STATUS_BUFFER_TOO_SMALL;
  const KL_ISA_CONTEXT* ctx = r.ctx;
  const USHORT device = r.Word(0);
  const ULONG record = ULONG(ctx->core.firstBoardRecord) + device;
  if (record >= ctx->core.busRecords) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  auto* b = reinterpret_cast<KLDSP_BOARDINFO_REQUEST*>(r.buffer);
  std::memset(b->info, 0, sizeof b->info);
  if (device < ctx->boards) {
    const KL_ISA_BOARD_ENTRY& e = ctx->board[device];
    const USHORT fields[7] = {e.boardId, e.firmwareVersion, e.basePort, e.firstChannel,
                              e.channelCount, e.boardLevelChannel, e.oddNumber};
    std::memcpy(b->info, fields, sizeof fields);
    std::memcpy(reinterpret_cast<PUCHAR>(b->info) + sizeof fields, &e.state, 1);
  } else {
    b->info[4] = ctx->bus[record].slotCount;
  }
  b->zero1 = KlIsa_UsesInterrupt(ctx) ? ctx->hardw.irq : 0;
  b->zero2 = 0;
  b->one = 1;
  r.Out(sizeof(KLDSP_BOARDINFO_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS XBoardInfo(const Request& r) {
  if (!r.Holds(sizeof(KLDSP_XBOARDINFO_REQUEST))) return STATUS_BUFFER_TOO_SMALL;
  const USHORT board = r.Word(0);
  if (board >= r.ctx->boards) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  r.PutWord(2, r.ctx->hw[board].word11);
  r.PutWord(4, r.ctx->hw[board].flags);
  r.Out(sizeof(KLDSP_XBOARDINFO_REQUEST));
  return STATUS_SUCCESS;
}

// Connect or disconnect by the board's switch command; a channel without a
// record is refused.
NTSTATUS SwitchCommand(const Request& r) {
  if (!r.Holds(kSwitchCmdBytes)) return STATUS_BUFFER_TOO_SMALL;
  const ULONG operation = r.Dword(8);
  if (r.Dword(0) != 0 || (operation != 2 && operation != 3)) return STATUS_NOT_IMPLEMENTED;
  const USHORT channel = r.Word(4);
  const USHORT code = r.Word(16) == 0 ? hapi::HAPI_SWITCH_CONNECT : hapi::HAPI_SWITCH_DISCONNECT;
  const USHORT p2 = USHORT(r.buffer[18] * 256 + operation);
  if (channel == 0 || !KlCmd_ValidChannel(&r.ctx->core, channel - 1u)) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  return KlCmd_HAPICMDSent(&r.ctx->core, channel - 1u, code, r.Word(12), p2) ? STATUS_SUCCESS
                                                                            : NTSTATUS(KL_RET_CMDBIT_IS_SET);
}

// The ISA answer of a request in *status; FALSE when the engine's switch
// takes the request.
BOOLEAN IsaRequest(ULONG code, const Request& r, NTSTATUS* status) {
  switch (code) {
    case IOCTL_KLDSP_L_CHECK: *status = Check(r); return TRUE;
    case IOCTL_KLDSP_L_VERSION: *status = Version(r, FALSE); return TRUE;
    case IOCTL_KLDSP_L_VERSIONTYPE: *status = Version(r, TRUE); return TRUE;
    case IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER: *status = Serial(r); return TRUE;
    case IOCTL_KLDSP_L_GET_BOARDINFO: *status = BoardInfo(r); return TRUE;
    case IOCTL_KLDSP_L_XBOARDINFO: *status = XBoardInfo(r); return TRUE;
    case IOCTL_KLDSP_L_SWITCH_CMD: *status = SwitchCommand(r); return TRUE;
    case IOCTL_KLDSP_L_FORCE_ONHOOK: *status = STATUS_NOT_IMPLEMENTED; return TRUE;
    case IOCTL_KLDSP_L_GEVENT:
      *status = STATUS_BUFFER_TOO_SMALL;
      return !r.Holds(kGeventBytes);
    case IOCTL_KLDSP_L_EVENT:
    case IOCTL_KLDSP_L_STREAM_START:
    case IOCTL_KLDSP_L_STREAM_STOP:
    case IOCTL_KLDSP_L_STREAM_EVENT:
    case IOCTL_KLDSP_L_STREAM_IN:
    case IOCTL_KLDSP_L_STREAM_OUT:
    case IOCTL_KLDSP_L_STREAM_PAUSE:
    case IOCTL_KLDSP_L_STREAM_RESUME:
      *status = NTSTATUS(KL_RET_INVALID_PARAM);
      return r.Holds(2) && !InRange(r.ctx, r.Word(0));
    default:
      return FALSE;
  }
}

}  // namespace

NTSTATUS KlIsa_DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PKL_ISA_CONTEXT ctx = Context(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Request r{ctx, irp, stack->Parameters.DeviceIoControl.InputBufferLength,
            static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer)};
  irp->IoStatus.Information = 0;
  NTSTATUS status;
  if (!IsaRequest(stack->Parameters.DeviceIoControl.IoControlCode, r, &status))
    status = KLDSP_BoardControl(&ctx->core, irp);
  if (status == STATUS_PENDING) return status;
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_SOUND_INCREMENT);
  return status;
}
