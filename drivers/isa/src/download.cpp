// Firmware download of the ISA boards through the DSPs' boot program.
#include <cstring>

#include <hapi/boot_block.h>
#include <hapi/hapi.h>
#include <klcore/kl_coff.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_lock.h>
#include <klcore/kl_misc.h>

#include "klisa/klisa_download.h"
#include "klisa/klisa_errlog.h"
#include "klisa/klisa_mailbox.h"
#include "klisa/klisa_ports.h"

namespace {

constexpr ULONG kPoolTag = 0x206B6444;  // "Ddk "
// The size of the staging buffer, which KlDl_ForwardData sends whole each time, so the two must
// stay in step.
constexpr ULONG kPieceBytes = KLISA_STAGING_WORDS * sizeof(USHORT);
// The poll counts below are in units of this pause; changing it changes every time-out derived
// from them.
constexpr ULONG kPollMs = 10;
constexpr ULONG kReadyPolls = 200;   // 2 s
constexpr ULONG kLoadPolls = 400;    // 4 s
constexpr ULONG kStartPolls = 100;   // 1 s
constexpr ULONG kEepromPolls = 100;  // 1 s
constexpr ULONG kEepromTries = 3;
// Stands for "no vector address found". No 16-bit DSP address equals it, so KlDl_StartFirmWare
// then takes the branch for a missing standard vector.
constexpr ULONG kNoVector = 0xFFFFFFFF;

VOID SleepMs(ULONG ms) {
  LARGE_INTEGER interval;
  // A negative interval is relative and counts 100 ns steps: 10 ms is -100000. The wait blocks the
  // thread, so callers must run at APC_LEVEL or below.
  interval.QuadPart = -LONGLONG(ms) * 10000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

ULONG Base(ULONG dsp) { return dsp == 1 ? 0 : KLISA_DSP2_ADDRESS; }

// One port write under the hardware lock, taken for it.
VOID OutUnderLock(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG offset, UCHAR value) {
  KlHardwareLock lock(&ctx->core);
  KlIsa_Out(ctx, board, unit, offset, value);
}

// The next message of the DSP within polls x 10 ms (the first look at once).
BOOLEAN AwaitMessage(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, ULONG unit, ULONG polls, USHORT message[5]) {
  // Returns whatever message comes first, without looking at its code; the caller checks that. It
  // also sleeps after the last look, so 100 polls take about 1 s before FALSE.
  for (ULONG i = 0; i < polls; ++i) {
    if (KlIsa_PollMessage(ctx, board, message, dsp, unit)) return TRUE;
    SleepMs(kPollMs);
  }
  return FALSE;
}

BOOLEAN PostBootCommand(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, ULONG unit, USHORT w0, USHORT w1, USHORT w2,
                        USHORT w3, USHORT w4) {
  const USHORT words[hapi::kWords] = {w0, w1, w2, w3, w4};
  return KlDl_SendCommand(ctx, board, words, dsp, unit);
}

// The configured firmware path, or NULL when it is empty.
PCWSTR FirmwarePath(PKL_ISA_CONTEXT ctx) { return ctx->core.firmwareFile[0] ? ctx->core.firmwareFile : NULL; }

// Accepts either letter case of the signature read from unit 0's control port.
BOOLEAN IsSignature(UCHAR value) { return value == 'N' || value == 'n'; }

// The text of a failed step, after the board's value entry.
VOID LogFailure(PKL_ISA_CONTEXT ctx, ULONG board, USHORT code, PCWSTR text) {
  // Boards are numbered from 1 in the event log and from 0 in the code.
  KlErrorLogValue(ctx, board + 1, code);
  KlErrorLogText(ctx, text);
}

// DSP 2's boot area cleared, each word verified, so that it never runs.
BOOLEAN ClearSecondBoot(PKL_ISA_CONTEXT ctx, ULONG board) {
  // Used for boards whose channel code is 4 or less, which load DSP 1 alone but got a boot program
  // in DSP 2 while the code was still unknown.
  static const USHORT zeros[hapi::kBootProgramWords] = {};
  return KlDl_KlWrite(ctx, board, hapi::kBootProgramWords, KLISA_DSP2_ADDRESS + hapi::kBootProgramOffset, zeros, 0);
}

enum State : ULONG {
  kHold = 1,
  kBoot = 2,
  kStart = 3,
  kIdentify = 4,
  kFirstDsp = 5,
  kLoadDsp = 10,
  kNextDsp = 11,
  kBoardDone = 12,
  kFailed = 20,
};

// The state machine of one board. Returns STATUS_SUCCESS when every DSP of
// the board runs the firmware.
NTSTATUS DownloadBoard(PKL_ISA_CONTEXT ctx, ULONG board) {
  // Code 0 means that the EEPROM has not been read yet. A board with code 8 goes through kBoot
  // twice: once to start DSP 1 and read the code, then again to start both DSPs, after which DSPs
  // 1 and 2 are loaded. With code 4 the first pass is enough and DSP 2's boot area is cleared.
  ULONG state = kHold, attempts = 0, unit = 0, dspNumber = 1;
  USHORT code = 0;
  const auto& boot = hapi::kIsaBootProgram;
  for (;;) {
    switch (state) {
      case kHold: {
        OutUnderLock(ctx, board, unit, KLISA_PORT_CONTROL, KLISA_CONTROL_HOLD);
        if (unit == 0) {
          UCHAR signature;
          {
            KlHardwareLock lock(&ctx->core);
            signature = KlIsa_In(ctx, board, 0, KLISA_PORT_CONTROL);
          }
          if (!IsSignature(signature)) {
            // A wrong signature ends the download at once without using up the attempts, since
            // there is no board to try again at this port.
            LogFailure(ctx, board, code, u"signature does not match");
            return STATUS_NO_SUCH_DEVICE;
          }
        }
        state = kBoot;
        break;
      }
      case kBoot:
        // Held again because this state is also entered from kIdentify, with the DSPs of unit 0
        // already running or for unit 1, which kHold did not touch.
        OutUnderLock(ctx, board, unit, KLISA_PORT_CONTROL, KLISA_CONTROL_HOLD);
        if (!KlDl_WriteBoot(ctx, board, 1, ULONG(boot.size()), hapi::kBootLoadAddress, boot.data(), unit)) {
          LogFailure(ctx, board, code, u"Unable to write boot to DSP1");
          state = kFailed;
          break;
        }
        // While the code is unknown DSP 2 gets the program too; it is cleared later if the board
        // turns out not to use that DSP.
        if ((code == 0 || code >= 5) &&
            !KlDl_WriteBoot(ctx, board, 2, ULONG(boot.size()), hapi::kBootLoadAddress, boot.data(), unit)) {
          LogFailure(ctx, board, code, u"Unable to write boot to DSP2");
          state = kFailed;
          break;
        }
        state = kStart;
        break;
      case kStart:
        KlDl_SelectInterruptLine(ctx, board, ctx->hardw.irq, unit);
        {
          KlHardwareLock lock(&ctx->core);
          // Flags left from an earlier run are dropped before the release, or they could pass for
          // new messages or commands. 0xFE has bit 0 clear and 0xFD has bit 1 clear, which resets
          // the respective command flag.
          KlIsa_Out(ctx, board, unit, KLISA_PORT_MSG1, 1);
          KlIsa_Out(ctx, board, unit, KLISA_PORT_CMD1, 0xFE);
          if (code >= 5) {
            KlIsa_Out(ctx, board, unit, KLISA_PORT_MSG2, 2);
            KlIsa_Out(ctx, board, unit, KLISA_PORT_CMD2, 0xFD);
          }
          // Must be the last write of the sequence: the DSPs run from here on and may raise their
          // flags.
          KlIsa_Out(ctx, board, unit, KLISA_PORT_CONTROL, KLISA_CONTROL_START);
        }
        SleepMs(10);
        if (!KlDl_CheckInit(ctx, board, 1, unit)) {
          LogFailure(ctx, board, code, u"Unable to start DSP1");
          // A DSP that does not start ends the board's download directly, unlike a failed write or
          // load, which goes to kFailed for another attempt.
          return STATUS_DEVICE_CONFIGURATION_ERROR;
        }
        if (code >= 5 && !KlDl_CheckInit(ctx, board, 2, unit)) {
          LogFailure(ctx, board, code, u"Unable to start DSP2");
          return STATUS_DEVICE_CONFIGURATION_ERROR;
        }
        state = kIdentify;
        break;
      case kIdentify:
        if (code == 0) {
          for (ULONG tries = 0; tries < kEepromTries && code == 0; ++tries) {
            code = KlDl_Read_EEPROM(ctx, board, NULL, NULL);
            // Logged between tries; the last failure is logged below together with the board's
            // value entry.
            if (code == 0 && tries + 1 < kEepromTries) KlErrorLogText(ctx, u"Attempt to read eeprom failed");
          }
          if (code == 0) {
            LogFailure(ctx, board, 0, u"Attempt to read eeprom failed");
            state = kFailed;
          } else if (code > 4) {
            // The code is known now, so the second pass also clears DSP 2's flags and waits for it
            // to start.
            state = kBoot;
          } else if (!ClearSecondBoot(ctx, board)) {
            state = kFailed;
          } else {
            state = kFirstDsp;
          }
        } else if (unit == 0 && code >= KLISA_CODE_16_CHANNELS) {
          // A 16-channel board has a second unit, which needs its own boot and start. On returning
          // here unit is 1, so loading begins.
          unit = 1;
          state = kBoot;
        } else {
          state = kFirstDsp;
        }
        break;
      case kFirstDsp:
        dspNumber = 1;
        state = kLoadDsp;
        break;
      case kLoadDsp: {
        // Ends the run for a code that kNextDsp has no stop for, and keeps the index into
        // kFailedFor within its four entries.
        if (dspNumber < 1 || dspNumber > 4) return STATUS_DEVICE_CONFIGURATION_ERROR;
        // DSPs are numbered across the board, two to a unit: 1 and 2 are on unit 0, while number 3
        // is DSP 1 of unit 1 and number 4 its DSP 2.
        const ULONG u = (dspNumber - 1) / 2, dsp = (dspNumber - 1) % 2 + 1;
        if (!Download_DSP(ctx, board, u, dsp)) {
          static const PCWSTR kFailedFor[4] = {
              u"Download_DSP() .. failed for DSP1", u"Download_DSP() .. failed for DSP2",
              u"Download_DSP() .. failed for DSP3", u"Download_DSP() .. failed for DSP4"};
          LogFailure(ctx, board, code, kFailedFor[dspNumber - 1]);
          state = kFailed;
          break;
        }
        state = kNextDsp;
        break;
      }
      case kNextDsp:
        // Codes 2 and 4 stop after one DSP, 8 after two and the 16-channel code after four.
        // Another code matches no stop and goes on until a load fails or number 5 is refused by
        // kLoadDsp.
        if (code == 2 || code == 4 || (code == 8 && dspNumber >= 2) ||
            (code == KLISA_CODE_16_CHANNELS && dspNumber >= 4)) {
          state = kBoardDone;
        } else {
          ++dspNumber;
          state = kLoadDsp;
        }
        break;
      case kBoardDone:
        return STATUS_SUCCESS;
      case kFailed:
        // The count is kept over the restarts, so failures of different steps add up towards the
        // same limit.
        if (++attempts >= KLISA_MAX_ATTEMPTS) {
          LogFailure(ctx, board, code, u"Four Strikes and your out");
          return STATUS_DEVICE_CONFIGURATION_ERROR;
        }
        // Starts over completely. The code must go back to 0 so that the EEPROM is read again and
        // both DSPs of unit 0 get their boot program once more.
        state = kHold;
        unit = 0;
        code = 0;
        break;
      default:
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
  }
}

}  // namespace

// Writes a block, reads it back and compares the two. FALSE means either a difference or no memory
// for the read-back, and callers cannot tell these apart.
BOOLEAN KlDl_KlWrite(PKL_ISA_CONTEXT ctx, ULONG board, ULONG count, ULONG address, const USHORT* data, ULONG unit) {
  if (count == 0) return TRUE;
  auto* back = static_cast<PUSHORT>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(USHORT), kPoolTag));
  if (!back) return FALSE;
  const ULONG selector = KlIsa_Selector(board, unit, address & KLISA_DSP2_ADDRESS ? 2 : 1);
  // Strips the DSP 2 bit, which the selector already carries, and leaves the word index within the
  // DSP. The mask works because kDspWords is a power of two.
  const ULONG index = address & (hapi::kDspWords - 1);
  {
    // Write and read share one hold of the lock, since each sets the unit's address port and
    // another transfer in between would move it.
    KlHardwareLock lock(&ctx->core);
    KlIsaBoardAccess.writeWords(&ctx->core, selector, index, data, count);
    KlIsaBoardAccess.readWords(&ctx->core, selector, index, back, count);
  }
  const BOOLEAN same = std::memcmp(back, data, count * sizeof(USHORT)) == 0;
  ExFreePoolWithTag(back, kPoolTag);
  return same;
}

BOOLEAN KlDl_WriteBoot(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, ULONG length, USHORT loadAddress,
                       const USHORT* program, ULONG unit) {
  const ULONG base = Base(dsp);
  // The boot area takes the length minus one, so 100 words are written as 99; length must be at
  // least 1.
  const USHORT lengthWord = USHORT(length - 1);
  const USHORT control = hapi::kBootControlWord;
  // The control word goes last, and the chain stops at the first write that does not verify, so an
  // incomplete program does not get its control word.
  return KlDl_KlWrite(ctx, board, 1, base + 0, &loadAddress, unit) &&
         KlDl_KlWrite(ctx, board, 1, base + 1, &lengthWord, unit) &&
         KlDl_KlWrite(ctx, board, length, base + hapi::kBootProgramOffset, program, unit) &&
         KlDl_KlWrite(ctx, board, 1, base + hapi::kBootControlAddress, &control, unit);
}

BOOLEAN KlDl_CheckInit(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, ULONG unit) {
  for (ULONG i = 0; i < kReadyPolls; ++i) {
    USHORT word = 0;
    // Looks for the ready word that the boot program leaves in the command mailbox. No message
    // flag is involved at this stage, so KlIsa_PollMessage would not do.
    ZrpciReadWords(ctx, board, 1, Base(dsp) + hapi::kCommandMailbox, &word, 0, unit);
    if (word == hapi::kBootReady) return TRUE;
    SleepMs(kPollMs);
  }
  return FALSE;
}

UCHAR KlDl_IrqSelectCode(ULONG irq) {
  switch (irq) {
    case 3:
      return 0;
    case 4:
      return 1;
    case 7:
      return 3;
    case 10:
      return 4;
    case 11:
      return 5;
    case 12:
      return 6;
    case 15:
      return 7;
    default:
      // Lines not listed, such as 5, all get select code 2, so an unsupported number is not
      // reported here.
      return 2;
  }
}

VOID KlDl_SelectInterruptLine(PKL_ISA_CONTEXT ctx, ULONG board, ULONG irq, ULONG unit) {
  OutUnderLock(ctx, board, unit, KLISA_PORT_IRQ_SELECT, KlDl_IrqSelectCode(irq));
}

// Has DSP 1 of unit 0 copy the EEPROM into its command data area and reads it from there. The
// result is the channel code, with 0 for a failure, so a stored code of 0 counts as a failed read
// too.
USHORT KlDl_Read_EEPROM(PKL_ISA_CONTEXT ctx, ULONG board, PUSHORT word20, PUSHORT word22) {
  if (!PostBootCommand(ctx, board, 1, 0, hapi::BOOT_EEPROM_READ, KLISA_EEPROM_WORDS, 0, 0, KLISA_EEPROM_WORDS + 4))
    return 0;
  USHORT message[hapi::kWords];
  if (!AwaitMessage(ctx, board, 1, 0, kEepromPolls, message) || message[0] != hapi::BOOT_MSG_EEPROM) return 0;
  // The context has one EEPROM buffer for all boards, and KlDl_DoFile uses it later. A board must
  // therefore be loaded completely before the next board's EEPROM is read.
  ZrpciReadWords(ctx, board, KLISA_EEPROM_WORDS, hapi::kCommandData, ctx->eeprom, 0, 0);
  if (word20) *word20 = ctx->eeprom[20];
  if (word22) *word22 = ctx->eeprom[22];
  ctx->lastChannelCode = UCHAR(ctx->eeprom[hapi::kEepromIsaChannelWord]);
  return ctx->eeprom[hapi::kEepromIsaChannelWord];
}

BOOLEAN KlDl_ForwardData(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, const USHORT* buffer, ULONG count, ULONG address,
                         ULONG page, ULONG unit) {
  // Drops a message left from an earlier step, so that the one awaited below is the answer to this
  // piece.
  KlIsa_AcknowledgeMessage(ctx, board, dsp, unit);
  // Sends the whole staging area however small count is, so buffer must hold KLISA_STAGING_WORDS
  // words; the command tells the DSP how many of them to use.
  ZrpciWriteWords(ctx, board, KLISA_STAGING_WORDS, Base(dsp) + hapi::kCommandData, buffer, 0, unit);
  if (!PostBootCommand(ctx, board, dsp, unit, hapi::BOOT_SECTION_LOAD, USHORT(page), USHORT(address), USHORT(count), 0))
    return FALSE;
  USHORT m[hapi::kWords];
  // The answer must carry the loaded code, repeat the page and have 0 in word 4; any other message
  // fails the piece.
  return AwaitMessage(ctx, board, dsp, unit, kLoadPolls, m) && m[0] == hapi::BOOT_MSG_LOADED && m[1] == USHORT(page) &&
         m[4] == 0;
}

BOOLEAN KlDl_DoFile(PKL_ISA_CONTEXT ctx, HANDLE file, ULONG board, ULONG dsp, PULONG entry, PULONG vectorAddress,
                    ULONG unit) {
  KL_COFF_FILE coff;
  if (!KlCoff_Open(file, &coff)) return FALSE;
  *entry = coff.entry;
  auto* buffer = static_cast<PUSHORT>(ExAllocatePoolWithTag(NonPagedPool, kPieceBytes, kPoolTag));
  if (!buffer) return FALSE;
  // Keeps pool leftovers out of the first transfer, which sends the full buffer even for a short
  // piece.
  std::memset(buffer, 0, kPieceBytes);
  // Carries the destination through the callback's context pointer, because a lambda passed as a
  // plain function pointer cannot capture. It lives on the stack, which is enough as long as the
  // sections are forwarded within the call.
  struct Target {
    PKL_ISA_CONTEXT ctx;
    ULONG board, dsp, unit;
  } target{ctx, board, dsp, unit};
  const BOOLEAN ok = KlCoff_ForwardSections(
      &coff, buffer, KLISA_STAGING_WORDS, vectorAddress,
      [](PVOID context, const KL_COFF_SECTION* section, PUSHORT piece, ULONG words, ULONG address, BOOLEAN last) {
        auto* t = static_cast<Target*>(context);
        // A 16-channel board's EEPROM image replaces the start of the last
        // piece of the page-1 section loaded at 0xA170.
        if (last && section->address == KLISA_EEPROM_IMAGE_ADDRESS && section->page == 1 &&
            t->ctx->lastChannelCode == KLISA_CODE_16_CHANNELS) {
          // The smaller of piece and EEPROM size, so the copy changes no more words than the piece
          // holds. lastChannelCode and eeprom belong to this board because DownloadBoard reads its
          // EEPROM before loading.
          const ULONG n = words < KLISA_EEPROM_WORDS ? words : KLISA_EEPROM_WORDS;
          std::memcpy(piece, t->ctx->eeprom, n * sizeof(USHORT));
        }
        return KlDl_ForwardData(t->ctx, t->board, t->dsp, piece, words, address, section->page, t->unit);
      },
      &target);
  ExFreePoolWithTag(buffer, kPoolTag);
  return ok;
}

BOOLEAN KlDl_BootLoader(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, PCWSTR path, PULONG entry, PULONG vectorAddress,
                        ULONG unit) {
  if (!path) return FALSE;
  NTSTATUS status;
  HANDLE file = KlOpenFile(path, KL_FILE_READ, &status);
  if (!file) return FALSE;
  // The file is opened afresh for each DSP and closed whether or not the load worked; a missing
  // path counts as a failed load.
  const BOOLEAN ok = KlDl_DoFile(ctx, file, board, dsp, entry, vectorAddress, unit);
  KlCloseFile(file);
  return ok;
}

BOOLEAN KlDl_StartFirmWare(PKL_ISA_CONTEXT ctx, ULONG board, ULONG entry, ULONG dsp, ULONG vectorAddress, ULONG unit) {
  // Word 4 is 0 when the file's vectors lie at the standard address and 1 otherwise, which
  // includes a file where none were found.
  const USHORT flag = vectorAddress == KLISA_VECTOR_ADDRESS ? 0 : 1;
  if (!PostBootCommand(ctx, board, dsp, unit, hapi::BOOT_START, 0, USHORT(entry), 0, flag)) return FALSE;
  for (ULONG i = 0; i < kStartPolls; ++i) {
    USHORT m[hapi::kWords];
    if (KlIsa_PollMessage(ctx, board, m, dsp, unit)) {
      // A message with another code ends the start at once. The right code without 1 in word 3 is
      // logged, and polling goes on until the time-out.
      if (m[0] != hapi::BOOT_MSG_STARTED) {
        KlErrorLogText(ctx, u"StartFirmWare msg.code Wrong");
        return FALSE;
      }
      if (m[3] == 1) return TRUE;
      KlErrorLogText(ctx, u"StartFirmWare msg.code right, operand1 wrong");
    }
    SleepMs(kPollMs);
  }
  KlErrorLogText(ctx, u"StartFirmWare Timeout");
  return FALSE;
}

BOOLEAN Download_DSP(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG dsp) {
  // Both are filled in while the file is loaded and then handed to the start command; the vector
  // address keeps kNoVector if the file sets none.
  ULONG entry = 0, vectorAddress = kNoVector;
  if (!KlDl_BootLoader(ctx, board, dsp, FirmwarePath(ctx), &entry, &vectorAddress, unit)) {
    KlErrorLogText(ctx, u"KlDl_BootLoader Failed");
    return FALSE;
  }
  // Clears a message still pending from the load, which KlDl_StartFirmWare would otherwise read as
  // the answer to its start command.
  KlIsa_AcknowledgeMessage(ctx, board, dsp, unit);
  return KlDl_StartFirmWare(ctx, board, entry, dsp, vectorAddress, unit);
}

NTSTATUS ZRDownloadFile(PKL_ISA_CONTEXT ctx) {
  for (ULONG board = 0; board < ctx->boards; ++board) {
    const NTSTATUS status = DownloadBoard(ctx, board);
    // The first board that fails ends the download: boards before it keep running their firmware
    // and those after it are not touched. With no boards the result is success.
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}
