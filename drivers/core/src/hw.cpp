// DSP mailbox: commands to a DSP, its message data, the channel status
// words and the board interrupt, over the board-access operations of the
// board's family.
#include <hapi/hapi.h>

#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_queue.h"
#include "kldsp/kldsp_events.h"

namespace {

// NULL until the board set-up gave the board its access operations: no
// board, nothing is sent.
const KL_BOARD_ACCESS* Access(PKL_CONFIG_INFO ctx) { return ctx->mailbox.access; }

ULONG DspOf(ULONG dsp) { return KL_DSP_PAIR(dsp) | (KL_DSP_NUMBER(dsp) == 1 ? 1u : 2u); }
BOOLEAN BadDsp(ULONG dsp) { return KL_DSP_NUMBER(dsp) != 1 && KL_DSP_NUMBER(dsp) != 2; }

// Polls the command flag until the DSP has taken the previous command.
BOOLEAN WaitCommandTaken_Locked(PKL_CONFIG_INFO ctx, ULONG dsp) {
  const KL_BOARD_ACCESS* access = Access(ctx);
  for (ULONG poll = 0; poll < KL_HW_COMMAND_POLLS; ++poll) {
    if (!access->commandPending(ctx, dsp)) return TRUE;
    KeStallExecutionProcessor(KL_HW_POLL_STALL_US);
  }
  return FALSE;
}

VOID PostCommand_Locked(PKL_CONFIG_INFO ctx, const USHORT words[5], ULONG dsp) {
  const KL_BOARD_ACCESS* access = Access(ctx);
  access->writeWord(ctx, dsp, hapi::kChecksumCopy, words[hapi::kChecksum]);
  access->writeCommand(ctx, dsp, words);
  access->setCommandFlag(ctx, dsp);
}

// The command as the DSP must see it: boards with one channel per DSP side
// carry channel 1 as local 2; the checksum covers the final words.
VOID PrepareCommand(PKL_CONFIG_INFO ctx, const USHORT command[5], USHORT words[5]) {
  for (unsigned i = 0; i < hapi::kWords; ++i) words[i] = command[i];
  if (hapi::pciSplitLocals(ctx->boardType) && words[hapi::kChannel] == 1) words[hapi::kChannel] = 2;
  words[hapi::kChecksum] = hapi::checksum(words[0], words[1], words[3], words[4]);
}

// Counts a lost command. Returns the count.
USHORT CountTimeout_Locked(PKL_CONFIG_INFO ctx) { return ++ctx->commandTimeouts; }

// The board channel a lost command's error is reported on: the channel its
// DSP-local number stands for, else the board-level channel.
ULONG ErrorChannel(PKL_CONFIG_INFO ctx, ULONG dsp, USHORT local) {
  ULONG channel = 0;
  if (KlHw_BoardChannelOf(ctx, dsp, local, &channel)) return channel;
  return ctx->channels;
}

VOID ReportTimeout(PKL_CONFIG_INFO ctx, ULONG channel, USHORT count) {
  KlQueue_PutEvent(ctx, channel, EVT_SYS_ERROR, count, 0);
}

// A table (optional) and a command under one hold of the hardware lock.
BOOLEAN Send(PKL_CONFIG_INFO ctx, const USHORT* table, ULONG count, const USHORT command[5], ULONG dsp) {
  if (!Access(ctx)) return FALSE;
  USHORT words[hapi::kWords];
  PrepareCommand(ctx, command, words);
  BOOLEAN taken;
  USHORT timeouts = 0;
  {
    // The deferred routine may send from inside its dispatch, holding the lock.
    auto lock = KlHardwareLock::UnlessDispatching(ctx);
    taken = WaitCommandTaken_Locked(ctx, dsp);
    if (taken) {
      if (count != 0) Access(ctx)->writeWords(ctx, dsp, hapi::kCommandData, table, count);
      PostCommand_Locked(ctx, words, dsp);
    } else {
      timeouts = CountTimeout_Locked(ctx);
    }
  }
  if (!taken) ReportTimeout(ctx, ErrorChannel(ctx, dsp, words[hapi::kChannel]), timeouts);
  return taken;
}

// A table alone into the command data area; a time-out is counted and, when
// `report` is set, reported on the first voice channel (the board-level
// channel on boards without one).
BOOLEAN SendData(PKL_CONFIG_INFO ctx, const USHORT* words, ULONG count, ULONG dsp, BOOLEAN report) {
  if (!Access(ctx)) return FALSE;
  BOOLEAN taken;
  USHORT timeouts = 0;
  {
    auto lock = KlHardwareLock::UnlessDispatching(ctx);
    taken = WaitCommandTaken_Locked(ctx, dsp);
    if (taken) {
      Access(ctx)->writeWords(ctx, dsp, hapi::kCommandData, words, count);
    } else {
      timeouts = CountTimeout_Locked(ctx);
    }
  }
  if (!taken && report) ReportTimeout(ctx, ctx->channels >= 1 ? 1u : ULONG(ctx->channels), timeouts);
  return taken;
}

}  // namespace

VOID KlHw_InitMailbox(PKL_CONFIG_INFO ctx, const KL_BOARD_ACCESS* access) {
  KlLock_Init(&ctx->hwLock);
  KlLock_Init(&ctx->isrLock);
  ctx->dpcThread = NULL;
  ctx->mailbox.access = access;
  ctx->mailbox.interruptsEnabled = 0;
  KeInitializeSemaphore(&ctx->mailbox.readGate, 1, 1);
  ctx->mailbox.awaitedCode = 0;
  ctx->mailbox.awaitedChannel = 0;
  ctx->mailbox.poller = 0;
  ctx->mailbox.polled = 0;
  ctx->mailbox.lastPolledMessage = 0;
}

BOOLEAN KlHw_SendCommand(PKL_CONFIG_INFO ctx, const USHORT command[5], ULONG dsp) {
  return Send(ctx, NULL, 0, command, DspOf(dsp));
}

BOOLEAN KlHw_CommandTaken(PKL_CONFIG_INFO ctx, ULONG dsp) {
  if (!Access(ctx)) return FALSE;
  auto lock = KlHardwareLock::UnlessDispatching(ctx);
  return WaitCommandTaken_Locked(ctx, DspOf(dsp));
}

BOOLEAN KlHw_SendTableCommand(PKL_CONFIG_INFO ctx, const USHORT* table, ULONG count, const USHORT command[5],
                              ULONG dsp) {
  if (BadDsp(dsp)) return FALSE;
  if (count > hapi::kCommandDataWords || (count != 0 && table == NULL)) return FALSE;
  return Send(ctx, table, count, command, dsp);
}

BOOLEAN KlHw_SendCmdData(PKL_CONFIG_INFO ctx, const USHORT* words, ULONG count, ULONG dsp) {
  if (BadDsp(dsp)) return FALSE;
  if (count > hapi::kCommandDataWords || (count != 0 && words == NULL)) return FALSE;
  return SendData(ctx, words, count, dsp, TRUE);
}

BOOLEAN KlHw_SendDigData(PKL_CONFIG_INFO ctx, const UCHAR* bytes, ULONG count, ULONG dsp) {
  if (BadDsp(dsp)) return FALSE;
  if (count > hapi::kCommandDataWords || (count != 0 && bytes == NULL)) return FALSE;
  USHORT words[hapi::kCommandDataWords];
  for (ULONG i = 0; i < count; ++i) words[i] = bytes[i];
  return SendData(ctx, words, count, dsp, FALSE);
}

BOOLEAN KlHw_ReceiveMsgData(PKL_CONFIG_INFO ctx, PUSHORT destination, ULONG count, ULONG dsp, ULONG offset) {
  if (BadDsp(dsp)) return FALSE;
  if (offset > hapi::kDspWords - hapi::kMessageData) return FALSE;
  return KlHw_ReadDspMemory(ctx, destination, count, dsp, hapi::kMessageData + offset);
}

BOOLEAN KlHw_ReadDspMemory(PKL_CONFIG_INFO ctx, PUSHORT destination, ULONG count, ULONG dsp, ULONG index) {
  if (BadDsp(dsp)) return FALSE;
  if (!Access(ctx) || index > hapi::kDspWords || count > hapi::kDspWords - index) return FALSE;
  if (count == 0) return TRUE;
  auto lock = KlHardwareLock::UnlessDispatching(ctx);
  Access(ctx)->readWords(ctx, dsp, index, destination, count);
  return TRUE;
}

VOID KlHw_WriteChanStatus(PKL_CONFIG_INFO ctx, USHORT localChannel, USHORT a, USHORT b, ULONG dsp) {
  if (!Access(ctx) || localChannel >= hapi::kLocalChannels) return;
  auto lock = KlHardwareLock::UnlessDispatching(ctx);
  Access(ctx)->writeWord(ctx, DspOf(dsp), hapi::channelStatusWord(localChannel), hapi::channelStatusValue(a, b));
}

NTSTATUS KlHw_Enable_KLDSP_Interrupts(PKL_CONFIG_INFO ctx) {
  const KL_BOARD_ACCESS* access = Access(ctx);
  if (!access) return STATUS_DEVICE_NOT_READY;
  auto lock = KlHardwareLock::UnlessDispatching(ctx);
  for (ULONG dsp = 1; dsp <= 2; ++dsp) {
    access->clearCommandFlag(ctx, dsp);
    access->acknowledgeMessage(ctx, dsp);
  }
  ctx->mailbox.interruptsEnabled = 1;
  __atomic_store_n(&ctx->mailbox.polled, 0, __ATOMIC_RELEASE);  // its messages come through the interrupt
  access->setBoardInterrupt(ctx, TRUE);
  return STATUS_SUCCESS;
}

VOID KlHw_Disable_KLDSP_Interrupts(PKL_CONFIG_INFO ctx) {
  if (!Access(ctx)) return;
  auto lock = KlHardwareLock::UnlessDispatching(ctx);
  ctx->mailbox.interruptsEnabled = 0;
  __atomic_store_n(&ctx->mailbox.polled, 0, __ATOMIC_RELEASE);
  Access(ctx)->setBoardInterrupt(ctx, FALSE);
}

BOOLEAN KlHw_BoardChannelOf(PKL_CONFIG_INFO ctx, ULONG dsp, USHORT localChannel, PULONG channel) {
  if (Access(ctx) && Access(ctx)->boardChannelOf) return Access(ctx)->boardChannelOf(ctx, dsp, localChannel, channel);
  ULONG mapped;
  if (DspOf(dsp) == 1) {
    if (localChannel > hapi::kBoardLevelLocal) return FALSE;
    if (localChannel == hapi::kBoardLevelLocal) {
      mapped = ctx->channels;
    } else if (hapi::pciSplitLocals(ctx->boardType) && localChannel == 2) {
      mapped = 1;
    } else {
      mapped = localChannel;
    }
  } else {
    if (localChannel >= hapi::kBoardLevelLocal) return FALSE;
    mapped = ctx->channels > 4 ? localChannel + 4u : localChannel;
  }
  if (mapped > ctx->channels) return FALSE;
  *channel = mapped;
  return TRUE;
}
