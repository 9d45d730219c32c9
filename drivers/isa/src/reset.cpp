// The reset handshake with the running firmware: each board's report and
// firmware version.
#include <cstring>

#include <hapi/hapi.h>
#include <klcore/kl_cmd.h>
#include <klcore/kl_errlog.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_lock.h>

#include "klisa/klisa_download.h"
#include "klisa/klisa_mailbox.h"
#include "klisa/klisa_ports.h"

namespace {

// Finds out which boards answer and learns their type, channel count and firmware version.
// KlResetBoards marks each board by its signature byte, clears the mailbox flags, then runs up to
// two handshakes on each ready board: reset, answered by the board report, and version. Handshake
// polls a reader callback that returns TRUE once the expected message was taken. The ports must
// already be claimed, and KlConfigBoardInfo builds on the states and channel counts left here.
constexpr ULONG kReplyPolls = 100;  // 1 s, 10 ms apart
constexpr USHORT kTypeWithoutCallerId = 38;

VOID SleepMs(ULONG ms) {
  LARGE_INTEGER interval;
  // A negative interval is relative, in units of 100 ns: 10 ms is -100000. The wait needs an IRQL
  // below DISPATCH_LEVEL.
  interval.QuadPart = -LONGLONG(ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

VOID LogResetFailure(PKL_ISA_CONTEXT ctx, ULONG board, UCHAR state, const USHORT* command) {
  KLLogBoardResetFailure(&ctx->core, USHORT(board), state, reinterpret_cast<const UCHAR*>(command), NULL);
}

// DSP 1 of unit 0's message when one waits, read and acknowledged (the
// boards' interrupts enabled again), under the caller's hardware lock.
BOOLEAN TakeMessage(const KlHardwareLock&, PKL_ISA_CONTEXT ctx, ULONG board, USHORT message[hapi::kWords]) {
  const ULONG selector = KlIsa_Selector(board, 0, 1);
  if (!KlIsaBoardAccess.messagePending(&ctx->core, selector)) return FALSE;
  KlIsaBoardAccess.readMessage(&ctx->core, selector, message);
  // Acknowledged only after the words are copied out, since the mailbox may then be filled again.
  KlIsa_Out(ctx, board, 0, KLISA_PORT_MSG1, 1);
  KlIsa_Out(ctx, board, 0, KLISA_PORT_CONTROL, KLISA_CONTROL_ENABLE);
  return TRUE;
}

// Sends a reset-handshake command to DSP 1 of unit 0 and waits for its
// reply; the board drops to state 2 when none comes.
BOOLEAN Handshake(PKL_ISA_CONTEXT ctx, ULONG board, USHORT code, BOOLEAN (*reply)(PKL_ISA_CONTEXT, ULONG)) {
  const USHORT command[hapi::kWords] = {code, 0, 0, 0, 0};
  // A command that could not be sent skips the polling and fails the board at once.
  if (KlCmd_TargetCmdSent(&ctx->core, {USHORT(KlIsa_Selector(board, 0, 1)), 0}, code, 0, 0)) {
    for (ULONG i = 0; i < kReplyPolls; ++i) {
      if (reply(ctx, board)) return TRUE;
      SleepMs(10);
    }
  }
  ctx->board[board].state = KLISA_BOARD_NO_REPLY;
  LogResetFailure(ctx, board, KLISA_BOARD_NO_REPLY, command);
  return FALSE;
}

}  // namespace

BOOLEAN KlHw_ReadBoardReport(PKL_ISA_CONTEXT ctx, ULONG board) {
  USHORT m[hapi::kWords];
  USHORT report[hapi::kReportWords];
  BOOLEAN taken;
  {
    KlHardwareLock lock(&ctx->core);
    // A message with another code is consumed and dropped here, and Handshake simply polls again.
    taken = TakeMessage(lock, ctx, board, m) && m[0] == hapi::HAPI_RESET;
    // Read under the same lock hold, because the address register and data port are shared.
    if (taken)
      KlIsaBoardAccess.readWords(&ctx->core, KlIsa_Selector(board, 0, 1), hapi::kReportAt, report, hapi::kReportWords);
  }
  if (!taken) return FALSE;

  KL_ISA_BOARD_ENTRY& e = ctx->board[board];
  KL_ISA_HW_RECORD& hw = ctx->hw[board];
  KL_BUS_RECORD& bus = ctx->bus[ctx->boardBusRecord[board]];
  const USHORT id = report[hapi::kReportHardwareId];
  // Swaps the two bytes: 0x1234 is stored as 0x3412.
  e.boardId = USHORT((id >> 8) | (id << 8));
  hw.word11 = report[hapi::kReportOptionsB];
  hw.flags = report[hapi::kReportOptionsA];
  std::memcpy(ctx->serial[board], &report[hapi::kReportSerial], sizeof ctx->serial[board]);
  hw.word12 = report[hapi::kReportSerial];
  hw.word13 = report[hapi::kReportTypeAndMode];
  // The low byte gives the channel count and the high byte the board type. The code 0x16 stands
  // for 16 channels, not 22: 0x2716 means type 39 with 16 channels on two units.
  switch (hw.word13 & 0xFF) {
    case 2:
    case 4:
    case 8:
      e.channelCount = hw.word13 & 0xFF;
      hw.portUnits = 1;
      break;
    case 0x16:
      e.channelCount = 16;
      hw.portUnits = 2;
      break;
    default:
      e.channelCount = 0;
      hw.portUnits = 0;
      break;
  }
  bus.boardType = USHORT(hw.word13 >> 8);
  if (bus.boardType == kTypeWithoutCallerId) hw.flags &= ~1u;
  bus.kind = (hw.flags & 2) ? 4 : 0;
  return TRUE;
}

BOOLEAN KlHw_ReadFirmwareVersion(PKL_ISA_CONTEXT ctx, ULONG board) {
  USHORT m[hapi::kWords];
  BOOLEAN taken;
  {
    KlHardwareLock lock(&ctx->core);
    taken = TakeMessage(lock, ctx, board, m) && m[0] == hapi::HAPI_VERSION;
  }
  if (!taken) return FALSE;
  ctx->board[board].firmwareVersion = m[hapi::kParam1];
  const USHORT type = m[hapi::kParam2];
  // Zero and codes 0x1000 to 0x1FFF are kept; any other keeps its low byte under 0x0B, so 0x2345
  // becomes 0x0B45.
  ctx->hw[board].dspFirmwareCode = type == 0 || (type & 0xF000) == 0x1000 ? type : USHORT(0x0B00 | (type & 0xFF));
  return TRUE;
}

NTSTATUS KlResetBoards(PKL_ISA_CONTEXT ctx) {
  {
    KlHardwareLock lock(&ctx->core);
    for (ULONG b = 0; b < ctx->boards; ++b) {
      // All signatures are read before any control port is written, because the second pass writes
      // this same port.
      const UCHAR signature = KlIsa_In(ctx, b, 0, KLISA_PORT_CONTROL);
      ctx->board[b].state = signature == 'N' || signature == 'n' ? KLISA_BOARD_READY : KLISA_BOARD_ABSENT;
    }
  }
  for (ULONG b = 0; b < ctx->boards; ++b)
    if (ctx->board[b].state == KLISA_BOARD_ABSENT) LogResetFailure(ctx, b, KLISA_BOARD_ABSENT, NULL);

  for (ULONG b = 0; b < ctx->boards; ++b) {
    {
      KlHardwareLock lock(&ctx->core);
      KlIsa_Out(ctx, b, 0, KLISA_PORT_CMD1, 0);
      KlIsa_Out(ctx, b, 0, KLISA_PORT_CMD2, 0);
      // Dismisses a leftover message so that it is not taken for the reply to the reset command.
      KlIsa_Out(ctx, b, 0, KLISA_PORT_MSG1, 1);
      KlIsa_Out(ctx, b, 0, KLISA_PORT_MSG2, 2);
      KlIsa_Out(ctx, b, 0, KLISA_PORT_CONTROL, KLISA_CONTROL_ENABLE);
    }
    if (ctx->board[b].state != KLISA_BOARD_READY) {
      LogResetFailure(ctx, b, ctx->board[b].state, NULL);
      continue;
    }
    if (Handshake(ctx, b, hapi::HAPI_RESET, KlHw_ReadBoardReport))
      Handshake(ctx, b, hapi::HAPI_VERSION, KlHw_ReadFirmwareVersion);
  }
  ctx->firmwareVersion0 = ctx->boards ? ctx->board[0].firmwareVersion : 0;
  ctx->core.firmwareVersion = ctx->firmwareVersion0;

  for (ULONG b = 0; b < ctx->boards; ++b) {
    const UCHAR state = ctx->board[b].state;
    if (state == KLISA_BOARD_READY) continue;
    LogResetFailure(ctx, b, state, NULL);
    // The first board not ready decides the status, though the handshakes of the others have
    // already run.
    return state == KLISA_BOARD_ABSENT ? STATUS_NO_SUCH_DEVICE : STATUS_DEVICE_POWER_FAILURE;
  }
  return STATUS_SUCCESS;
}
