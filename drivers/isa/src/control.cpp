// The ISA driver's control requests: its entries in the channel engine's
// control table (the requests that answer for a board picked by the
// request, the ISA switch command and group array, the ranges of the event
// and stream requests) and the device-control routine of the one ISA device.
#include <cstring>

#include <hapi/hapi.h>
#include <klcore/kl_cmd.h>
#include <klcore/kl_control.h>
#include <klcore/kl_kldsp.h>
#include <klcore/kl_mux.h>
#include <kldsp/kldsp_ioctl.h>
#include <kldsp/kldsp_requests.h>
#include <kldsp/kldsp_status.h>

#include "klisa/klisa_control.h"

namespace {

using Request = KL_CONTROL_REQUEST;

// The KL_RET codes are unsigned values while NTSTATUS is signed; the explicit cast keeps the bit
// pattern.
NTSTATUS Status(ULONG value) { return NTSTATUS(value); }

PKL_ISA_CONTEXT Isa(const Request& r) { return KlIsaContext(r.ctx); }

NTSTATUS Check(const Request& r) {
  const KL_ISA_CONTEXT* ctx = Isa(r);
  const KL_CONFIG_INFO& core = ctx->core;
  auto* b = r.Block<KLDSP_CHECK_REQUEST>();
  USHORT lineWord;
  // Copied bytewise, so the offset of 5 needs no particular alignment.
  std::memcpy(&lineWord, core.lineDefault + 5, sizeof lineWord);
  // The product is cut to 16 bits: a line word of 100 is reported as 800, and 8192 or more wraps
  // around.
  b->lineTime = USHORT(lineWord * 8);
  b->extraChannels = ctx->boardRecords;
  b->boardChannels = UCHAR(ctx->boards);
  // A board error takes precedence over the started state: 0xFF for an error, otherwise 1 when
  // started and 0 when not.
  b->status = core.boardError != 0 ? 0xFF : (KlIsa_Started(ctx) ? 1 : 0);
  b->channels = UCHAR(core.channels);
  b->one = 1;
  // Mode 0 is reported as 1, so a caller cannot tell an unset mode from mode 1 here.
  b->boardMode = core.boardMode == 0 ? 1 : core.boardMode;
  b->confGroups = UCHAR(core.confGroups);
  b->totalSlots = UCHAR(core.totalSlots);
  b->firstOwnSlot = UCHAR(core.firstOwnSlot);
  b->busRecords = UCHAR(core.busRecords);
  b->firstBoardRecord = UCHAR(core.firstBoardRecord);
  r.Out(sizeof(KLDSP_CHECK_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS Version(const Request& r) {
  const KL_ISA_CONTEXT* ctx = Isa(r);
  auto* b = r.Block<KLDSP_VERSION_REQUEST>();
  // The driver's version comes first; the id and firmware version are those of board 0, whatever
  // other boards are present.
  b->word[0] = ctx->core.version;
  b->word[1] = ctx->board[0].boardId;
  b->word[2] = ctx->board[0].firmwareVersion;
  r.Out(sizeof(KLDSP_VERSION_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS VersionType(const Request& r) {
  auto* b = r.Block<KLDSP_VERSION_REQUEST>();
  // Word 1 is not written, so it goes back as the caller filled it.
  b->word[0] = 1;
  b->word[2] = Isa(r)->hw[0].dspFirmwareCode;
  r.Out(sizeof(KLDSP_VERSION_REQUEST));
  return STATUS_SUCCESS;
}

// The board picked by word 0, or the number of boards when there is none.
ULONG PickedBoard(const Request& r) {
  // The board count serves as the "no such board" result, which callers must compare before
  // indexing. With two boards, word 0 = 1 picks board 1, while 5 gives 2 and is refused.
  const ULONG board = r.Word(0);
  return board < Isa(r)->boards ? board : Isa(r)->boards;
}

NTSTATUS Serial(const Request& r) {
  const ULONG board = PickedBoard(r);
  if (board == Isa(r)->boards) return Status(KL_RET_INVALID_CHANNEL);
  // Copies exactly 8 bytes with no terminator added, so the field is not to be treated as a
  // string.
  std::memcpy(r.Block<KLDSP_SERIAL_REQUEST>()->serialNumber, Isa(r)->serial[board], 8);
  r.Out(sizeof(KLDSP_SERIAL_REQUEST));
  return STATUS_SUCCESS;
}

// A board's entry, or a foreign bus device's slot count.
NTSTATUS BoardInfo(const Request& r) {
  const KL_ISA_CONTEXT* ctx = Isa(r);
  const USHORT device = r.Word(0);
  // The device number counts bus records from the first board's. With firstBoardRecord 1, two
  // boards and four bus records, devices 0 and 1 are boards, device 2 is bus record 3, a foreign
  // one, and device 3 is refused. The sum is made in 32 bits so that a large number cannot wrap
  // into range.
  const ULONG record = ULONG(ctx->core.firstBoardRecord) + device;
  if (record >= ctx->core.busRecords) return Status(KL_RET_INVALID_CHANNEL);
  auto* b = r.Block<KLDSP_BOARDINFO_REQUEST>();
  // Clears what the caller sent, since a foreign device fills a single word and a board does not
  // have to fill the whole array.
  std::memset(b->info, 0, sizeof b->info);
  if (device < ctx->boards) {
    const KL_ISA_BOARD_ENTRY& e = ctx->board[device];
    // The order of these seven words is what the caller decodes; the state follows as one byte at
    // offset 14, directly behind them.
    const USHORT fields[7] = {e.boardId,      e.firmwareVersion,   e.basePort, e.firstChannel,
                              e.channelCount, e.boardLevelChannel, e.oddNumber};
    std::memcpy(b->info, fields, sizeof fields);
    std::memcpy(reinterpret_cast<PUCHAR>(b->info) + sizeof fields, &e.state, 1);
  } else {
    // Index 4 is the place where a board reports its channel count, so a caller finds the size of
    // either kind of device there.
    b->info[4] = ctx->bus[record].slotCount;
  }
  // Reports 0 when the driver runs on its poll timer, even if a line is configured.
  b->zero1 = KlIsa_UsesInterrupt(ctx) ? ctx->hardw.irq : 0;
  b->zero2 = 0;
  b->one = 1;
  r.Out(sizeof(KLDSP_BOARDINFO_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS XBoardInfo(const Request& r) {
  const ULONG board = PickedBoard(r);
  if (board == Isa(r)->boards) return Status(KL_RET_INVALID_CHANNEL);
  // The answers go in behind the board number, which stays in the block as sent.
  r.PutWord(2, Isa(r)->hw[board].word11);
  r.PutWord(4, Isa(r)->hw[board].flags);
  r.Out(sizeof(KLDSP_XBOARDINFO_REQUEST));
  return STATUS_SUCCESS;
}

// The OEM text of the picked board, read from its first channel's DSP.
NTSTATUS Oem(const Request& r) {
  const ULONG board = PickedBoard(r);
  if (board == Isa(r)->boards) return Status(KL_RET_INVALID_CHANNEL);
  // The text is fetched through a channel, so the picked board is translated to its first channel
  // record.
  return KlControl_OemText(r, Isa(r)->board[board].firstChannel);
}

// Connect or disconnect by the board's switch command. A channel without a
// record (channel 0 among them) is refused rather than reported sent.
NTSTATUS SwitchCommand(const Request& r) {
  KLDSP_SWITCH_CMD_REQUEST b;
  // Works on a local copy, so the request buffer needs no alignment for the structure.
  std::memcpy(&b, r.buffer, sizeof b);
  // Requests outside this form are answered as not implemented before the channel is looked at, so
  // a bad operation wins over a bad channel.
  if (b.zero != 0 || (b.operation != 2 && b.operation != 3)) return STATUS_NOT_IMPLEMENTED;
  const USHORT code = b.selector == 0 ? hapi::HAPI_SWITCH_CONNECT : hapi::HAPI_SWITCH_DISCONNECT;
  // Packs the operand's high part into the upper byte and the operation into the lower one:
  // operandHigh 1 with operation 3 gives 259, or 0x0103.
  const USHORT p2 = USHORT(b.operandHigh * 256 + b.operation);
  // Channels are numbered from 1 in the request and from 0 in the records, so channel 5 is record
  // 4. The test for 0 comes first because 0 - 1u would wrap to the largest number.
  if (b.channel == 0 || !KlCmd_ValidChannel(r.ctx, b.channel - 1u)) return Status(KL_RET_INVALID_CHANNEL);
  return KlCmd_HAPICMDSent(r.ctx, b.channel - 1u, code, b.operand, p2) ? STATUS_SUCCESS : Status(KL_RET_CMDBIT_IS_SET);
}

// A conference group's members slot by slot.
NTSTATUS MuxArray(const Request& r) {
  const USHORT group = r.Word(2);
  // The block is the subfunction, the group number and then the member words from byte 4, which
  // the engine reads or fills in place.
  PUSHORT words = reinterpret_cast<PUSHORT>(r.buffer + 4);
  switch (r.Word(0)) {
    case KLDSP_MUX_ARRAY_GET: {
      const NTSTATUS status = KlMux_GroupGet(r.ctx, group, words);
      // The output length is set on success alone, so a failed read hands no member words back.
      if (NT_SUCCESS(status)) r.Out(sizeof(KLDSP_MUX_ARRAY_REQUEST));
      return status;
    }
    case KLDSP_MUX_ARRAY_SET:
      return KlMux_GroupSet(r.ctx, group, words);
    default:
      return Status(KL_XRET_BADPARAM);
  }
}

// Needed as a real handler: a null entry in the table would fall back to the engine's handler
// instead of refusing the request.
NTSTATUS NotImplemented(const Request&) { return STATUS_NOT_IMPLEMENTED; }

}  // namespace

// Entries with a null handler keep the engine's handler with the ISA
// length and channel check.
const KL_CONTROL_ENTRY KlIsaControlEntries[] = {
    {IOCTL_KLDSP_L_CHECK, 15, KL_CHECK_NONE, Check},
    {IOCTL_KLDSP_L_VERSION, 6, KL_CHECK_NONE, Version},
    {IOCTL_KLDSP_L_VERSIONTYPE, 6, KL_CHECK_NONE, VersionType},
    {IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, 10, KL_CHECK_NONE, Serial},
    {IOCTL_KLDSP_L_GET_BOARDINFO, 34, KL_CHECK_NONE, BoardInfo},
    {IOCTL_KLDSP_L_XBOARDINFO, 16, KL_CHECK_NONE, XBoardInfo},
    {IOCTL_KLDSP_L_OEM, 35, KL_CHECK_NONE, Oem},
    {IOCTL_KLDSP_L_SWITCH_CMD, sizeof(KLDSP_SWITCH_CMD_REQUEST), KL_CHECK_NONE, SwitchCommand},
    {IOCTL_KLDSP_L_MUX_ARRAY, sizeof(KLDSP_MUX_ARRAY_REQUEST), KL_CHECK_NONE, MuxArray},
    {IOCTL_KLDSP_L_FORCE_ONHOOK, 0, KL_CHECK_NONE, NotImplemented},
    {IOCTL_KLDSP_L_GEVENT, 32, KL_CHECK_NONE, NULL},
    {IOCTL_KLDSP_L_EVENT, 28, KL_CHECK_BOARDS_PLUS_CHANNELS, NULL},
    {IOCTL_KLDSP_L_STREAM_START, 16, KL_CHECK_BOARDS_PLUS_CHANNELS, NULL},
    {IOCTL_KLDSP_L_STREAM_STOP, 16, KL_CHECK_BOARDS_PLUS_CHANNELS, NULL},
    {IOCTL_KLDSP_L_STREAM_EVENT, 28, KL_CHECK_BOARDS_PLUS_CHANNELS, NULL},
    {IOCTL_KLDSP_L_STREAM_IN, 16, KL_CHECK_STREAM_DATA, NULL},
    {IOCTL_KLDSP_L_STREAM_OUT, 16, KL_CHECK_STREAM_DATA, NULL},
    {IOCTL_KLDSP_L_STREAM_PAUSE, 2, KL_CHECK_BOARDS_PLUS_CHANNELS, NULL},
    {IOCTL_KLDSP_L_STREAM_RESUME, 2, KL_CHECK_BOARDS_PLUS_CHANNELS, NULL},
    {IOCTL_KLDSP_L_SPLIT_ALL, 0, KL_CHECK_NONE, NULL},
    {IOCTL_KLDSP_L_STOP_MUX, 0, KL_CHECK_NONE, NULL},
};
// Computed beside the table because the array's size is known where its initializer is; adding an
// entry needs no change here.
const size_t KlIsaControlEntryCount = sizeof KlIsaControlEntries / sizeof KlIsaControlEntries[0];

NTSTATUS KlIsa_DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PKL_ISA_CONTEXT ctx = static_cast<PKL_ISA_CONTEXT>(device->DeviceExtension);
  // Cleared first so that a request which sets no output length completes with 0 bytes.
  irp->IoStatus.Information = 0;
  const NTSTATUS status = KLDSP_BoardControl(&ctx->core, irp);
  // A pending request is completed elsewhere and may already be gone, so the IRP must not be
  // touched from here on.
  if (status == STATUS_PENDING) return status;
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_SOUND_INCREMENT);
  // Returns the local copy, because the IRP no longer belongs to this routine once it has been
  // completed.
  return status;
}
