// Firmware download of a PCI board through the DSPs' boot program.
#include <cstring>

#include <hapi/boot_block.h>
#include <hapi/hapi.h>
#include <klcore/kl_coff.h>
#include <klcore/kl_errlog.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_lock.h>
#include <klcore/kl_misc.h>
#include <nt/wdk.h>

#include "zrpci/zrpci_download.h"
#include "zrpci/zrpci_regs.h"

namespace {

// Brings a board from reset to running firmware, using shared memory for bulk data and a five-word
// mailbox for commands and replies. A boot program is written into DSP 1 and started, and through
// it the EEPROM is read; the board type found there decides whether one DSP, both or none is
// loaded. Each load forwards the COFF file's sections piece by piece and then starts the firmware
// at its entry point. Each step relies on the one before, so a failure ends the sequence, and the
// hardware lock is taken per access, not across the waits.
constexpr ULONG kPoolTag = 0x206B6444;  // "Ddk "
constexpr ULONG kNoVector = 0xFFFFFFFF;

PVOID Dsp(PKL_CONFIG_INFO ctx) { return ctx->windows[ZRPCI_WINDOW_DSP]; }
PVOID Control(PKL_CONFIG_INFO ctx) { return ctx->windows[ZRPCI_WINDOW_CONTROL]; }
// Word offset of the DSP's part of the shared window; as in the register layer, any value other
// than 1 means DSP 2.
ULONG Base(ULONG dsp) { return dsp == 1 ? 0 : hapi::kDsp2Base; }

VOID SleepMs(ULONG ms) {
  LARGE_INTEGER interval;
  // A negative interval is relative, in units of 100 ns: 10 ms becomes -100000.
  interval.QuadPart = -LONGLONG(ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

VOID SetResetRun(PKL_CONFIG_INFO ctx, USHORT value) {
  KlHardwareLock lock(ctx);
  ZRPCI_SET_RES_CTRL(Control(ctx), value);
}

// A boot-loader command (no checksum) into the DSP's mailbox.
VOID PostBootCommand(PKL_CONFIG_INFO ctx, ULONG dsp, USHORT w0, USHORT w1, USHORT w2, USHORT w3, USHORT w4) {
  const USHORT words[hapi::kWords] = {w0, w1, w2, w3, w4};
  KlHardwareLock lock(ctx);
  // The words must be in the mailbox before the flag tells the DSP that a command waits. One lock
  // covers both, so no other command can come between them.
  ZrpciSendCommand(Dsp(ctx), words, dsp);
  ZRPCI_SET_CMDCTRL(Control(ctx), dsp);
}

// Reads and acknowledges the DSP's message when one waits.
BOOLEAN TakeMessage(PKL_CONFIG_INFO ctx, ULONG dsp, USHORT message[hapi::kWords]) {
  KlHardwareLock lock(ctx);
  BOOLEAN pending = ZRPCI_GET_MSGCTRL(Control(ctx), dsp);
  if (pending) {
    // The message is copied before it is acknowledged, since the DSP may reuse the mailbox
    // afterwards.
    ZrpciReceiveMessage(Dsp(ctx), message, dsp);
    ZRPCI_RESET_MSGCTRL(Control(ctx), dsp);
  }
  return pending;
}

// Polls up to `polls` times, 1 ms apart, for a message the predicate
// accepts; every message is read and acknowledged.
template <typename Accept>
BOOLEAN AwaitMessage(PKL_CONFIG_INFO ctx, ULONG dsp, ULONG polls, Accept accept) {
  for (ULONG i = 0; i < polls; ++i) {
    USHORT message[hapi::kWords];
    // A message the predicate turns down is already acknowledged and is dropped; the wait then
    // goes on and uses up one poll.
    if (TakeMessage(ctx, dsp, message) && accept(message)) return TRUE;
    SleepMs(1);
  }
  return FALSE;
}

BOOLEAN FirmwareRuns(PKL_CONFIG_INFO ctx, ULONG board, ULONG dsp, PCWSTR path) {
  ULONG entry = 0, vector = kNoVector;
  if (!KlDl_BootLoader(ctx, board, dsp, path, &entry, &vector)) return FALSE;
  return KlDl_StartFirmWare(ctx, board, entry, dsp, vector);
}

// The configured firmware path, or NULL when it is empty or not terminated
// within its buffer.
PCWSTR FirmwarePath(PKL_CONFIG_INFO ctx) {
  const ULONG capacity = sizeof ctx->firmwareFile / sizeof ctx->firmwareFile[0];
  for (ULONG i = 0; i < capacity; ++i) {
    if (ctx->firmwareFile[i] == 0) return i == 0 ? NULL : ctx->firmwareFile;
  }
  return NULL;
}

}  // namespace

BOOLEAN KlDl_KlWrite(PKL_CONFIG_INFO ctx, ULONG, ULONG count, ULONG index, const USHORT* data) {
  // Nothing to write counts as success, without an allocation or a window access.
  if (count == 0) return TRUE;
  auto* back = static_cast<PUSHORT>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(USHORT), kPoolTag));
  if (!back) return FALSE;
  {
    // Write and read-back share one lock, so no other holder can change the words before they are
    // compared.
    KlHardwareLock lock(ctx);
    ZrpciWriteWords(ctx, Dsp(ctx), count, index, data);
    ZrpciReadWords(Dsp(ctx), count, index, back);
  }
  const BOOLEAN same = std::memcmp(back, data, count * sizeof(USHORT)) == 0;
  ExFreePoolWithTag(back, kPoolTag);
  return same;
}

BOOLEAN KlDl_WriteBoot(PKL_CONFIG_INFO ctx, ULONG board, ULONG dsp, ULONG length, USHORT loadAddress,
                       const USHORT* code) {
  const ULONG base = Base(dsp);
  // The boot program's length is stored as its word count less one: 256 words give 255.
  const USHORT lengthWord = USHORT(length - 1);
  const USHORT control = hapi::kBootControlWord;
  // The parts go in order, each verified, and a mismatch stops the chain. The control word is
  // therefore written only once program, load address and length are in place.
  return KlDl_KlWrite(ctx, board, length, base + hapi::kBootProgramOffset, code) &&
         KlDl_KlWrite(ctx, board, 1, base + 0, &loadAddress) && KlDl_KlWrite(ctx, board, 1, base + 1, &lengthWord) &&
         KlDl_KlWrite(ctx, board, 1, base + hapi::kBootControlAddress, &control);
}

BOOLEAN KlDl_CheckInit(PKL_CONFIG_INFO ctx, ULONG, ULONG dsp) {
  // Readiness shows as a word in the command mailbox, not as a flagged message, so the memory is
  // polled directly. The lock is dropped before each sleep.
  for (ULONG i = 0; i < KL_DL_READY_POLLS; ++i) {
    USHORT word;
    {
      KlHardwareLock lock(ctx);
      word = ZRPCI_GET_DATAWORD(Dsp(ctx), Base(dsp) + hapi::kCommandMailbox);
    }
    if (word == hapi::kBootReady) return TRUE;
    SleepMs(1);
  }
  return FALSE;
}

NTSTATUS InitFirstDSP(PKL_CONFIG_INFO ctx, ULONG board) {
  // The reset control is set to hold while the boot program is written and changed to run DSP 1
  // only after the write has been verified.
  SetResetRun(ctx, hapi::RESET_RUN_HOLD);
  const auto& boot = hapi::kPciBootProgram;
  if (!KlDl_WriteBoot(ctx, board, 1, ULONG(boot.size()), hapi::kBootLoadAddress, boot.data()))
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  SetResetRun(ctx, hapi::RESET_RUN_DSP1);
  if (!KlDl_CheckInit(ctx, board, 1)) return STATUS_DEVICE_CONFIGURATION_ERROR;
  return STATUS_SUCCESS;
}

UCHAR KlDl_Read_EEPROM(PKL_CONFIG_INFO ctx, ULONG, PUSHORT word20, PUSHORT word22) {
  SleepMs(10);
  const USHORT n = hapi::kPciEepromWords;
  PostBootCommand(ctx, 1, hapi::BOOT_EEPROM_READ, n, 0, 0, USHORT(n + 4));
  BOOLEAN answered =
      AwaitMessage(ctx, 1, KL_DL_EEPROM_POLLS, [](const USHORT* m) { return m[0] == hapi::BOOT_MSG_EEPROM; });
  if (!answered) {
    // Without an answer the board goes back to hold, and the 0 returned makes KlDl_DownloadFile
    // fail.
    SetResetRun(ctx, hapi::RESET_RUN_HOLD);
    return 0;
  }
  USHORT eeprom[hapi::kPciEepromWords];
  {
    KlHardwareLock lock(ctx);
    ZrpciReadWords(Dsp(ctx), n, hapi::kCommandData, eeprom);
  }
  if (word20) *word20 = eeprom[20];
  if (word22) *word22 = eeprom[22];
  // Only the low byte is the type: a word of 0x0122 gives 0x22, type 34.
  return UCHAR(eeprom[hapi::kEepromTypeWord] & 0xFF);
}

BOOLEAN KlDl_ForwardData(PKL_CONFIG_INFO ctx, ULONG, ULONG dsp, const USHORT* buffer, ULONG count, ULONG address,
                         ULONG page) {
  SleepMs(1);
  {
    KlHardwareLock lock(ctx);
    // A message left over from before is acknowledged first, so that it cannot pass for the reply
    // to this load. The data must also be in place before the load command is posted.
    ZRPCI_RESET_MSGCTRL(Control(ctx), dsp);
    ZrpciWriteWords(ctx, Dsp(ctx), count, Base(dsp) + hapi::kCommandData, buffer);
  }
  PostBootCommand(ctx, dsp, hapi::BOOT_SECTION_LOAD, USHORT(page), USHORT(address), USHORT(count), 0);
  // The reply must repeat the page that was sent, so a loaded message for another page is not
  // accepted.
  return AwaitMessage(ctx, dsp, KL_DL_LOAD_POLLS,
                      [page](const USHORT* m) { return m[0] == hapi::BOOT_MSG_LOADED && m[1] == USHORT(page); });
}

BOOLEAN KlDl_DoFile(PKL_CONFIG_INFO ctx, HANDLE file, ULONG board, ULONG dsp, PULONG entry, PULONG vectorAddress,
                    KL_COFF_PROBLEM* problem) {
  KL_COFF_FILE coff;
  if (!KlCoff_Open(file, &coff, problem)) return FALSE;
  *entry = coff.entry;
  // 8000 words make 16000 bytes, too much for a kernel stack, so the piece buffer comes from the
  // pool.
  const ULONG pieceBytes = KL_DL_PIECE_WORDS * sizeof(USHORT);
  auto* buffer = static_cast<PUSHORT>(ExAllocatePoolWithTag(NonPagedPool, pieceBytes, kPoolTag));
  if (!buffer) return FALSE;
  struct Target {
    PKL_CONFIG_INFO ctx;
    ULONG board, dsp;
  } target{ctx, board, dsp};
  // The callback captures nothing and gets the board and DSP through the context pointer. Target
  // lives on this stack frame, so it is valid only during this call.
  const BOOLEAN ok = KlCoff_ForwardSections(
      &coff, buffer, KL_DL_PIECE_WORDS, vectorAddress,
      [](PVOID context, const KL_COFF_SECTION* section, PUSHORT piece, ULONG words, ULONG address, BOOLEAN) {
        auto* t = static_cast<Target*>(context);
        return KlDl_ForwardData(t->ctx, t->board, t->dsp, piece, words, address, section->page);
      },
      &target, problem);
  ExFreePoolWithTag(buffer, kPoolTag);
  return ok;
}

BOOLEAN KlDl_BootLoader(PKL_CONFIG_INFO ctx, ULONG board, ULONG dsp, PCWSTR path, PULONG entry, PULONG vectorAddress) {
  NTSTATUS status;
  // Starts as "not opened" so that the log entry is right when KlOpenFile fails and KlDl_DoFile
  // never runs.
  KL_COFF_PROBLEM problem = KL_COFF_NOT_OPENED;
  HANDLE file = KlOpenFile(path, KL_FILE_READ, &status);
  BOOLEAN ok = FALSE;
  if (file) {
    *vectorAddress = kNoVector;
    ok = KlDl_DoFile(ctx, file, board, dsp, entry, vectorAddress, &problem);
    KlCloseFile(file);
  }
  // The event log names the file and what is wrong with it (its name: a
  // whole path would not fit the entry).
  if (!ok) {
    PCWSTR name = path;
    // Keeps what follows the last separator of either kind: "a\b/fw.out" gives "fw.out", and a
    // path without one stays whole.
    for (PCWSTR c = path; *c; ++c)
      if (*c == u'\\' || *c == u'/') name = c + 1;
    const PCWSTR strings[2] = {name, KlCoff_ProblemText(problem)};
    WkLogErrorWithStrings(ctx->deviceObject, KL_EVT_FIRMWARE_FILE, 2, strings);
  }
  return ok;
}

BOOLEAN KlDl_StartFirmWare(PKL_CONFIG_INFO ctx, ULONG, ULONG entry, ULONG dsp, ULONG vectorAddress) {
  // A "vec" section at 2048 gives flag 0; another address, or kNoVector for a file without the
  // section, gives 1.
  const USHORT vectorFlag = vectorAddress == KL_DL_VECTOR_ADDRESS ? 0 : 1;
  PostBootCommand(ctx, dsp, hapi::BOOT_START, 0, USHORT(entry), 0, vectorFlag);
  // A started message counts only when its word 3 is 1; otherwise polling goes on until the time
  // is up.
  return AwaitMessage(ctx, dsp, KL_DL_START_POLLS,
                      [](const USHORT* m) { return m[0] == hapi::BOOT_MSG_STARTED && m[3] == 1; });
}

NTSTATUS KlDl_LoadSingleDsp(PKL_CONFIG_INFO ctx, ULONG board) {
  PCWSTR path = FirmwarePath(ctx);
  if (!path) return STATUS_DEVICE_CONFIGURATION_ERROR;
  SetResetRun(ctx, hapi::RESET_RUN_DSP1);
  if (!FirmwareRuns(ctx, board, 1, path)) return STATUS_DEVICE_CONFIGURATION_ERROR;
  // The reset control moves on to both DSPs only after DSP 1 has reported its firmware started.
  SetResetRun(ctx, hapi::RESET_RUN_BOTH);
  return STATUS_SUCCESS;
}

NTSTATUS KlDl_LoadDualDsp(PKL_CONFIG_INFO ctx, ULONG board) {
  PCWSTR path = FirmwarePath(ctx);
  if (!path) return STATUS_DEVICE_CONFIGURATION_ERROR;
  const auto& boot = hapi::kPciBootProgram;
  // InitFirstDSP left the reset control at DSP 1 only, so DSP 2's boot program is written before
  // the switch to both. DSP 2 must then report ready before either firmware load begins.
  if (!KlDl_WriteBoot(ctx, board, 2, ULONG(boot.size()), hapi::kBootLoadAddress, boot.data()))
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  SetResetRun(ctx, hapi::RESET_RUN_BOTH);
  if (!KlDl_CheckInit(ctx, board, 2)) return STATUS_DEVICE_CONFIGURATION_ERROR;
  if (!FirmwareRuns(ctx, board, 1, path) || !FirmwareRuns(ctx, board, 2, path))
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  return STATUS_SUCCESS;
}

NTSTATUS KlDl_DownloadFile(PKL_CONFIG_INFO ctx) {
  // The number is only passed along; the helpers reach the hardware through the windows in ctx.
  const ULONG board = 0;
  NTSTATUS status = InitFirstDSP(ctx, board);
  if (!NT_SUCCESS(status)) return status;
  // The EEPROM is read by a command to DSP 1's boot program, so InitFirstDSP must have succeeded
  // first.
  const UCHAR type = KlDl_Read_EEPROM(ctx, board, NULL, NULL);
  if (type == 0) return STATUS_DEVICE_CONFIGURATION_ERROR;
  switch (hapi::pciDsps(type)) {
    case 2:
      return KlDl_LoadDualDsp(ctx, board);
    case 1:
      return KlDl_LoadSingleDsp(ctx, board);
    default:
      return STATUS_SUCCESS;  // a board type without firmware
  }
}
