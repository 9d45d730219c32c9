// Reset handshake of a PCI board after the download: the board report and
// the firmware version.
#include <hapi/hapi.h>
#include <klcore/kl_cmd.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_lock.h>

#include "zrpci/zrpci_download.h"
#include "zrpci/zrpci_regs.h"

namespace {

// Conducts a polled exchange with DSP 1 and stores what the board says about itself in the
// context. KlResetBoards drives it: it clears the mailbox flags, sends the reset code and waits
// for the board report, then sends the version code and waits for the firmware version. The board
// interrupt has to be masked meanwhile, because the deferred routine takes messages from the same
// mailbox and would consume the replies.
PVOID Dsp(PKL_CONFIG_INFO ctx) { return ctx->windows[ZRPCI_WINDOW_DSP]; }
PVOID Control(PKL_CONFIG_INFO ctx) { return ctx->windows[ZRPCI_WINDOW_CONTROL]; }

ULONGLONG NowMs() {
  LARGE_INTEGER ticks;
  KeQueryTickCount(&ticks);
  // The time increment is in units of 100 ns: 64 ticks of 156250 units are 10000000 units, or 1000
  // ms.
  return ULONGLONG(ticks.QuadPart) * KeQueryTimeIncrement() / 10000;
}

VOID SleepMs(ULONG ms) {
  LARGE_INTEGER interval;
  interval.QuadPart = -LONGLONG(ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

BOOLEAN Send(PKL_CONFIG_INFO ctx, USHORT code) { return KlCmd_TargetCmdSent(ctx, {1, 0}, code, 0, 0); }

// Polls `read` every 10 ms until it succeeds or the deadline passes.
BOOLEAN PollUntil(PKL_CONFIG_INFO ctx, BOOLEAN (*read)(PKL_CONFIG_INFO), ULONGLONG deadline) {
  for (;;) {
    // Reading comes before the deadline test, so there is at least one attempt and one more after
    // the last sleep.
    if (read(ctx)) return TRUE;
    if (NowMs() >= deadline) return FALSE;
    SleepMs(KL_RESET_POLL_MS);
  }
}

// DSP 1's message, read and acknowledged, when one waits; the words of its
// message data area are read with it when it carries `code`.
BOOLEAN TakeReply(PKL_CONFIG_INFO ctx, USHORT code, USHORT message[hapi::kWords], PUSHORT data, ULONG words) {
  KlHardwareLock lock(ctx);
  BOOLEAN found = FALSE;
  if (ZRPCI_GET_MSGCTRL(Control(ctx), 1)) {
    ZrpciReceiveMessage(Dsp(ctx), message, 1);
    // A message with another code is acknowledged and dropped, and polling goes on.
    found = message[0] == code;
    if (found && words) ZrpciReadWords(Dsp(ctx), words, hapi::kMessageData, data);
    // Acknowledged last, since the DSP may reuse the mailbox and the data area once the flag is
    // released.
    ZRPCI_RESET_MSGCTRL(Control(ctx), 1);
  }
  return found;
}

}  // namespace

USHORT KlDl_FirmwareTypeWord(USHORT reported) {
  // Zero and values with the top bit set give 0. A top digit of 1 passes unchanged, as 0x1234
  // does; other values keep their low byte under 0x0B, so 0x2345 becomes 0x0B45.
  if (SHORT(reported) <= 0) return 0;
  if ((reported >> 12) == 1) return reported;
  return USHORT((reported & 0xFF) | 0x0B00);
}

BOOLEAN KlHw_ReadBoardReport(PKL_CONFIG_INFO ctx) {
  USHORT message[hapi::kWords];
  USHORT report[hapi::kReportWords];
  if (!TakeReply(ctx, hapi::HAPI_RESET, message, report, hapi::kReportWords)) return FALSE;
  const USHORT id = report[hapi::kReportHardwareId];
  // Swaps the two bytes: 0x1234 is stored as 0x3412.
  ctx->boardInfo[0] = USHORT(id << 8 | id >> 8);
  ctx->hardwareWord10 = report[hapi::kReportOptionsA];
  ctx->featureWord = (report[hapi::kReportOptionsA] & hapi::OPT_A_FEATURE) ? 4 : 0;
  ctx->hardwareWord11 = report[hapi::kReportOptionsB];
  for (unsigned i = 0; i < 4; ++i) {
    const USHORT w = report[hapi::kReportSerial + i];
    // Each word holds two serial bytes, low byte first, so four words fill eight places.
    ctx->serialNumber[size_t(2) * i] = UCHAR(w & 0xFF);
    ctx->serialNumber[2 * i + 1] = UCHAR(w >> 8);
  }
  ctx->boardWord[0] = report[12];
  ctx->boardWord[1] = report[13];
  ctx->boardModeWord = report[hapi::kReportTypeAndMode] & 0xFF;
  ctx->boardInfo[4] = ctx->boardModeWord;
  ctx->boardType = report[hapi::kReportTypeAndMode] >> 8;
  return TRUE;
}

BOOLEAN KlHw_ReadFirmwareVersion(PKL_CONFIG_INFO ctx) {
  USHORT message[hapi::kWords];
  if (!TakeReply(ctx, hapi::HAPI_VERSION, message, NULL, 0)) return FALSE;
  ctx->firmwareVersion = message[3];
  ctx->firmwareType = KlDl_FirmwareTypeWord(message[4]);
  return TRUE;
}

NTSTATUS KlResetBoards(PKL_CONFIG_INFO ctx) {
  ctx->boardInfo[KL_BOARD_STATE_INDEX] = KL_BOARD_STATE_RESETTING;
  {
    KlHardwareLock lock(ctx);
    // A flag left standing from earlier would pass for a pending command or an early reply.
    ZRPCI_RESET_CMDCTRL(Control(ctx), 1);
    ZRPCI_RESET_MSGCTRL(Control(ctx), 1);
  }
  BOOLEAN ok = Send(ctx, hapi::HAPI_RESET) && PollUntil(ctx, KlHw_ReadBoardReport, NowMs() + KL_RESET_DEADLINE_MS) &&
               Send(ctx, hapi::HAPI_VERSION) &&
               PollUntil(ctx, KlHw_ReadFirmwareVersion, NowMs() + KL_RESET_DEADLINE_MS);
  if (!ok) {
    ctx->boardInfo[KL_BOARD_STATE_INDEX] = KL_BOARD_STATE_FAILED;
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  ctx->boardInfo[1] = ctx->firmwareVersion;
  return STATUS_SUCCESS;
}
