// Register primitives of the PCI boards and the mailbox's board-access
// operations over them.
#include <cstring>

#include <hapi/hapi.h>

#include "zrpci/zrpci_isr.h"
#include "zrpci/zrpci_regs.h"

namespace {

// Reads and writes a board's registers and DSP memory through its three mapped windows. The Access
// functions turn a context, DSP number and word index into a window address and offset for the
// primitives below, and ZrpciBoardAccess offers them to the engine as a table. Nothing here takes
// a lock, so callers must keep accesses to one board from interleaving. Mailbox words and mailbox
// flags are separate operations: a command's words have to be written before its flag is set.
constexpr ULONG kBurstWords = 16;
constexpr ULONG kBurstDwords = kBurstWords / 2;
constexpr ULONG kCommandMailboxByte = hapi::kCommandMailbox * 2;  // 0x80
// The command area starts at byte 0x80 and this one at 0x8A, ten bytes on, which is exactly the
// five words of a command.
constexpr ULONG kMessageMailboxByte = hapi::kMessageMailbox * 2;  // 0x8A

PUCHAR At(PVOID window, ULONG byteOffset) { return static_cast<PUCHAR>(window) + byteOffset; }
// Indexes count 16-bit words, unlike the byte offsets At takes: index 0x40 lands on byte 0x80.
PUSHORT Word(PVOID window, ULONG index) { return reinterpret_cast<PUSHORT>(At(window, index * 2)); }
// In bytes, for the mailboxes, while DspWordBase is in words, for data indexes; the two must not
// be mixed. In both, a number other than 1 selects DSP 2.
ULONG DspByteBase(ULONG dsp) { return dsp == 1 ? 0 : hapi::kPciDsp2ByteOffset; }
ULONG DspWordBase(ULONG dsp) { return dsp == 1 ? 0 : hapi::kDsp2Base; }

PVOID Plx(PKL_CONFIG_INFO ctx) { return ctx->windows[ZRPCI_WINDOW_PLX]; }
PVOID DspMemory(PKL_CONFIG_INFO ctx) { return ctx->windows[ZRPCI_WINDOW_DSP]; }
PVOID Control(PKL_CONFIG_INFO ctx) { return ctx->windows[ZRPCI_WINDOW_CONTROL]; }

// ---- board-access operations --------------------------------------------------

USHORT AccessReadWord(PKL_CONFIG_INFO ctx, ULONG dsp, ULONG index) {
  return ZRPCI_GET_DATAWORD(DspMemory(ctx), DspWordBase(dsp) + index);
}
VOID AccessWriteWord(PKL_CONFIG_INFO ctx, ULONG dsp, ULONG index, USHORT value) {
  ZRPCI_WRITE_DATAWORD(ctx, DspWordBase(dsp) + index, value);
}
VOID AccessWriteWords(PKL_CONFIG_INFO ctx, ULONG dsp, ULONG index, const USHORT* data, ULONG count) {
  ZrpciWriteWords(ctx, DspMemory(ctx), count, DspWordBase(dsp) + index, data);
}
VOID AccessReadWords(PKL_CONFIG_INFO ctx, ULONG dsp, ULONG index, PUSHORT destination, ULONG count) {
  ZrpciReadWords(DspMemory(ctx), count, DspWordBase(dsp) + index, destination);
}
VOID AccessWriteCommand(PKL_CONFIG_INFO ctx, ULONG dsp, const USHORT words[5]) {
  ZrpciSendCommand(DspMemory(ctx), words, dsp);
}
VOID AccessReadMessage(PKL_CONFIG_INFO ctx, ULONG dsp, USHORT words[5]) {
  ZrpciReceiveMessage(DspMemory(ctx), words, dsp);
}
BOOLEAN AccessCommandPending(PKL_CONFIG_INFO ctx, ULONG dsp) { return ZRPCI_GET_CMDCTRL(Control(ctx), dsp); }
VOID AccessSetCommandFlag(PKL_CONFIG_INFO ctx, ULONG dsp) { ZRPCI_SET_CMDCTRL(Control(ctx), dsp); }
VOID AccessClearCommandFlag(PKL_CONFIG_INFO ctx, ULONG dsp) { ZRPCI_RESET_CMDCTRL(Control(ctx), dsp); }
BOOLEAN AccessMessagePending(PKL_CONFIG_INFO ctx, ULONG dsp) { return ZRPCI_GET_MSGCTRL(Control(ctx), dsp); }
VOID AccessAcknowledgeMessage(PKL_CONFIG_INFO ctx, ULONG dsp) { ZRPCI_RESET_MSGCTRL(Control(ctx), dsp); }
// Writes the PLX register and nothing else. The mailbox's interruptsEnabled, which the deferred
// routine consults before it unmasks, is not updated here.
VOID AccessSetBoardInterrupt(PKL_CONFIG_INFO ctx, BOOLEAN enabled) {
  ZRPCI_WRITE_PCI_LOCAL_REGS(Plx(ctx), hapi::PLX_INTCSR, enabled ? hapi::INTCSR_ENABLED : hapi::INTCSR_DISABLED);
}

}  // namespace

// One board a context: the engine maps its channels and lays the board out
// itself.
const KL_BOARD_ACCESS ZrpciBoardAccess = {
    .readWord = AccessReadWord,
    .writeWord = AccessWriteWord,
    .writeWords = AccessWriteWords,
    .readWords = AccessReadWords,
    .writeCommand = AccessWriteCommand,
    .readMessage = AccessReadMessage,
    .commandPending = AccessCommandPending,
    .setCommandFlag = AccessSetCommandFlag,
    .clearCommandFlag = AccessClearCommandFlag,
    .messagePending = AccessMessagePending,
    .acknowledgeMessage = AccessAcknowledgeMessage,
    .setBoardInterrupt = AccessSetBoardInterrupt,
    .serveMessages = ZrpciServeMessages,
};

VOID ZRPCI_WRITE_PCI_LOCAL_REGS(PVOID plxWindow, ULONG offset, ULONG value) {
  // The register macros keep the compiler from dropping or merging the access, which a plain store
  // through the pointer would not guarantee.
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(At(plxWindow, offset)), value);
}

ULONG ZRPCI_READ_PCI_LOCAL_REGS(PVOID plxWindow, ULONG offset) {
  return READ_REGISTER_ULONG(reinterpret_cast<PULONG>(At(plxWindow, offset)));
}

VOID ZRPCI_SET_RES_CTRL(PVOID controlWindow, USHORT value) {
  WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(At(controlWindow, hapi::CTRL_RESET_RUN)), value);
}

VOID ZRPCI_SET_CMDCTRL(PVOID controlWindow, ULONG dsp) {
  WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(At(controlWindow, hapi::ctrlCommandFlag(dsp))), 1);
}

VOID ZRPCI_RESET_CMDCTRL(PVOID controlWindow, ULONG dsp) {
  WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(At(controlWindow, hapi::ctrlCommandFlag(dsp))), 0);
}

BOOLEAN ZRPCI_GET_CMDCTRL(PVOID controlWindow, ULONG dsp) {
  // Bit 0 alone is the flag. Masking before the narrowing to BOOLEAN also keeps the upper bits of
  // the register out of the result.
  return READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(At(controlWindow, hapi::ctrlCommandFlag(dsp)))) & 1;
}

BOOLEAN ZRPCI_GET_MSGCTRL(PVOID controlWindow, ULONG dsp) {
  return READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(At(controlWindow, hapi::ctrlMessageFlag(dsp)))) & 1;
}

VOID ZRPCI_RESET_MSGCTRL(PVOID controlWindow, ULONG dsp) {
  // A message is acknowledged by writing 1, whereas a command flag is cleared by writing 0.
  WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(At(controlWindow, hapi::ctrlMessageFlag(dsp))), 1);
}

// Only places the words in the mailbox: it neither checks for a command still pending nor sets the
// command flag, and the result is TRUE in every case.
BOOLEAN ZrpciSendCommand(PVOID dspWindow, const USHORT words[5], ULONG dsp) {
  USHORT buffer[hapi::kWords];
  std::memcpy(buffer, words, sizeof buffer);
  WRITE_REGISTER_BUFFER_USHORT(reinterpret_cast<PUSHORT>(At(dspWindow, DspByteBase(dsp) + kCommandMailboxByte)), buffer,
                               hapi::kWords);
  return TRUE;
}

VOID ZrpciReceiveMessage(PVOID dspWindow, USHORT destination[5], ULONG dsp) {
  READ_REGISTER_BUFFER_USHORT(reinterpret_cast<PUSHORT>(At(dspWindow, DspByteBase(dsp) + kMessageMailboxByte)),
                              destination, hapi::kWords);
}

USHORT ZRPCI_GET_DATAWORD(PVOID dspWindow, ULONG index) { return READ_REGISTER_USHORT(Word(dspWindow, index)); }

VOID ZRPCI_WRITE_DATAWORD(PKL_CONFIG_INFO ctx, ULONG index, USHORT value) {
  WRITE_REGISTER_USHORT(Word(DspMemory(ctx), index), value);
}

// Copies whole bursts of 16 words as ULONGs and the rest as words: 40 words make two bursts and a
// tail of 8. A count of zero writes nothing.
VOID ZrpciWriteWords(PKL_CONFIG_INFO ctx, PVOID dspWindow, ULONG count, ULONG index, const USHORT* data) {
  while (count >= kBurstWords) {
    ULONG burst[kBurstDwords];
    // The source is only known to be aligned for USHORT, so it goes through a ULONG buffer first.
    std::memcpy(burst, data, sizeof burst);
    WRITE_REGISTER_BUFFER_ULONG(reinterpret_cast<PULONG>(Word(dspWindow, index)), burst, kBurstDwords);
    // The value read is discarded. The read makes the processor wait for the bus after each burst
    // instead of piling up posted writes.
    ZRPCI_READ_PCI_LOCAL_REGS(Plx(ctx), ctx->mailbox.pacingOffset);
    // Steps through the PLX registers by 4 bytes and returns to 0 after the last permitted offset.
    // It is kept in the context, so the next block write carries on from there.
    ctx->mailbox.pacingOffset =
        ctx->mailbox.pacingOffset >= hapi::kPlxDummyReadLast ? 0 : ctx->mailbox.pacingOffset + 4;
    data += kBurstWords;
    index += kBurstWords;
    count -= kBurstWords;
  }
  if (count == 0) return;
  USHORT tail[kBurstWords];
  std::memcpy(tail, data, count * sizeof(USHORT));
  WRITE_REGISTER_BUFFER_USHORT(Word(dspWindow, index), tail, count);
}

// Reads pairs of words as ULONGs, at most 32 at a time, then the last word by itself. For 67 words
// that is 32 ULONGs, 1 ULONG and word 66. With an even count the last word is simply read twice.
VOID ZrpciReadWords(PVOID dspWindow, ULONG count, ULONG index, PUSHORT destination) {
  // Without this return a count of zero would make count - 1 wrap round and address memory far
  // outside the window.
  if (count == 0) return;
  ULONG dwords = count / 2;
  ULONG chunk[32];
  for (ULONG done = 0; done < dwords;) {
    ULONG n = dwords - done < 32 ? dwords - done : 32;
    // Each ULONG covers two words, so the word index advances by twice the number of ULONGs done.
    READ_REGISTER_BUFFER_ULONG(reinterpret_cast<PULONG>(Word(dspWindow, index + 2 * done)), chunk, n);
    std::memcpy(destination + size_t(2) * done, chunk, n * sizeof(ULONG));
    done += n;
  }
  // The destination may be a byte buffer at an odd address (channel data).
  const USHORT last = READ_REGISTER_USHORT(Word(dspWindow, index + count - 1));
  std::memcpy(destination + count - 1, &last, sizeof last);
}
