// ISA configuration: the hardware values and board slots, and the DSP
// tables built from the tone and detector values.
#include <cstring>

#include <hapi/hapi.h>
#include <klcore/kl_config.h>
#include <klcore/kl_status.h>

#include "klisa/klisa_config.h"
#include "klisa/klisa_mailbox.h"

namespace {

// Allocation and release of the parameter path both pass this tag, so the two must change
// together.
constexpr ULONG kPoolTag = 0x206B6444;  // "Ddk "
// The array's size includes the closing null character, and KlIsaCfg_BuildParamPath counts on that
// for the terminator's room.
const WCHAR kParametersKey[] = u"\\Parameters";
// Floors for the activity thresholds: a configured value other than 0 is raised to them, while 0
// means not configured and is not raised.
constexpr USHORT kActThreshHiMin = 200;
constexpr USHORT kActThreshLoMin = 100;

// Signal type of the signal names the DSPs take: 0 call-progress tone,
// 1 special-information tone; -1 none.
int SignalType(LONG name) {
  // A name outside this list gives -1, which makes KlIsaCfg_ToneRecord refuse the record. A zeroed
  // tone record (name 0) is skipped that way.
  switch (name) {
    case 250:
    case 251:
    case 252:  // dial tones
    case 253:
    case 255:  // busy
    case 254:
    case 256:  // ringback
    case 258:
    case 259:  // fax
    case 283:  // receiver off hook
      return 0;
    case 284:
    case 285:
    case 286:
    case 287:
      return 1;
    default:
      return -1;
  }
}

// Going through the unsigned type keeps the low 16 bits for negative and oversized values alike:
// 70000 becomes 4464 and -1 becomes 0xFFFF.
USHORT Low16(LONGLONG v) { return USHORT(ULONGLONG(v) & 0xFFFF); }

// A cadence time as its minimum and maximum: time -/+ time x tolerance /
// 100; a minimum below 0 (a tolerance above 100 %) is 0.
VOID Limits(LONG time, LONG tolerance, USHORT& low, USHORT& high) {
  // Worked in 64 bits so that time x tolerance cannot overflow a LONG. Time 500 with tolerance 20
  // gives a spread of 100 and the limits 400 and 600; tolerance 120 gives 600, so the minimum of
  // -100 becomes 0 and the maximum is 1100.
  const LONGLONG spread = LONGLONG(time) * tolerance / 100;
  const LONGLONG min = LONGLONG(time) - spread;
  low = Low16(min < 0 ? 0 : min);
  high = Low16(LONGLONG(time) + spread);
}

// An on time: without a tolerance the time alone in the first word.
VOID OnTime(LONG time, LONG tolerance, USHORT* words) {
  // A zero time leaves both words as the caller set them, which is why the record has to be
  // cleared beforehand.
  if (time == 0) return;
  if (tolerance == 0) {
    words[0] = Low16(time);
    return;
  }
  Limits(time, tolerance, words[0], words[1]);
}

// Unlike an on time, an off time without a tolerance still fills both words: 500 with tolerance 0
// gives 500 and 500.
VOID OffTime(LONG time, LONG tolerance, USHORT* words) {
  if (time == 0) return;
  Limits(time, tolerance, words[0], words[1]);
}

// Appends at the running count, which KlLoadConfigInfo resets before its scan. The clearing
// matters on a repeated load, when the entry may still hold slot numbers from the previous one.
VOID AddBusRecord(PKL_ISA_CONTEXT ctx, USHORT kind, USHORT slots) {
  KL_BUS_RECORD& r = ctx->bus[ctx->core.busRecords++];
  std::memset(&r, 0, sizeof r);
  r.kind = kind;
  r.slotCount = slots;
}

// A table to every voice channel; FALSE when one was not taken.
BOOLEAN ToEveryChannel(PKL_ISA_CONTEXT ctx, USHORT code, const USHORT* table, ULONG count) {
  // Stops at the first channel that refuses, so the channels before it already have the new table
  // and those after it do not. Nothing is rolled back.
  for (ULONG ch = 0; ch < ctx->core.channels; ++ch)
    if (!KlIsa_SendRecordTable(ctx, ch, code, table, count)) return FALSE;
  return TRUE;
}

}  // namespace

NTSTATUS KlIsaCfg_BuildParamPath(PKL_ISA_CONTEXT ctx, PCUNICODE_STRING servicePath) {
  // Dropping the old path first lets the function be called again without a leak, and it also
  // means that any failure below leaves the context with no path at all.
  KlIsaCfg_FreeParamPath(ctx);
  if (!servicePath || !servicePath->Buffer) return STATUS_INVALID_PARAMETER;
  // Length counts bytes without a terminator. A service path of 100 bytes plus 24 for the 11
  // characters of the key and its null makes 124.
  const ULONG bytes = ULONG(servicePath->Length) + sizeof(kParametersKey);
  // MaximumLength is a 16-bit field, so a larger size would be cut when it is stored below.
  if (bytes > 0xFFFF) return STATUS_INVALID_PARAMETER;
  auto* buffer = static_cast<PWCHAR>(ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(buffer, 0, bytes);
  UNICODE_STRING& path = ctx->core.uniParamPath;
  path.Buffer = buffer;
  // The appends write at Length, so it has to be 0 before the first one. The buffer is sized for
  // both parts, and both therefore fit.
  path.Length = 0;
  path.MaximumLength = USHORT(bytes);
  RtlAppendUnicodeStringToString(&path, servicePath);
  RtlAppendUnicodeToString(&path, kParametersKey);
  return STATUS_SUCCESS;
}

// Clearing the pointer and lengths makes a second call harmless. The context must start out
// zeroed, because a non-null Buffer is taken as allocated here.
VOID KlIsaCfg_FreeParamPath(PKL_ISA_CONTEXT ctx) {
  UNICODE_STRING& path = ctx->core.uniParamPath;
  if (path.Buffer) ExFreePoolWithTag(path.Buffer, kPoolTag);
  path.Buffer = NULL;
  path.Length = path.MaximumLength = 0;
}

NTSTATUS KlLoadConfigInfo(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  core->version = KLISA_VERSION;
  KlCfg_SetBoardConstants(core);
  // One single-bit mask per index, from 0x0001 for 0 to 0x8000 for 15.
  for (ULONG i = 0; i < 16; ++i) ctx->masks[i] = USHORT(1u << i);

  NTSTATUS status = KlCfg_QueryBinaryValue(core, KL_VALUE_HARDW, &ctx->hardw, sizeof ctx->hardw);
  if (!NT_SUCCESS(status)) return status;
  // The engine's own copy is the leading part of the ISA value, so the start of the two layouts
  // has to stay the same.
  std::memcpy(&core->hardwParams, &ctx->hardw, sizeof core->hardwParams);
  status = KlCfg_QueryStringValue(core, KL_VALUE_DOWNLOADFILE, core->firmwareFile, sizeof core->firmwareFile);
  if (!NT_SUCCESS(status)) return status;
  // The additional file is optional, unlike the two values before it: a failed query leaves an
  // empty name and loading goes on.
  if (!NT_SUCCESS(
          KlCfg_QueryStringValue(core, KL_VALUE_ADDITIONALFILE, core->additionalFile, sizeof core->additionalFile)))
    core->additionalFile[0] = 0;

  // All counts restart here, so a repeated load rebuilds the board and bus tables instead of
  // adding to them.
  ctx->boards = 0;
  core->busRecords = 0;
  core->firstBoardRecord = 0;
  core->busTable = ctx->bus;
  for (ULONG s = 0; s < KLISA_BOARD_SLOTS; ++s) {
    const KL_ISA_BOARD_SLOT& slot = ctx->hardw.slots[s];
    const KL_ISA_SLOT_KIND kind = KlIsaSlotKind(slot.flags);
    // The end marker stops the scan, and slots behind it are ignored even when they are filled in.
    // A slot of a kind not handled below is passed over.
    if (kind == KlIsaSlotEnd) break;
    if (kind == KlIsaSlotForeign) {
      // A foreign device takes a bus record but no board entry, so bus record numbers and board
      // numbers can differ.
      AddBusRecord(ctx, 4, KLISA_FOREIGN_SLOTS);
    } else if (kind == KlIsaSlotBoard) {
      // With a foreign device in slot 0 and boards in slots 1 and 2, the boards get bus records 1
      // and 2, firstBoardRecord is 1 and endBoardRecord, which is exclusive, is 3.
      if (ctx->boards == 0) core->firstBoardRecord = core->busRecords;
      KL_ISA_BOARD_ENTRY& entry = ctx->board[ctx->boards++];
      std::memset(&entry, 0, sizeof entry);
      entry.basePort = slot.port;
      // Has to be stored before AddBusRecord, while the count is still the index that this board's
      // record is about to get.
      ctx->boardBusRecord[ctx->boards - 1] = UCHAR(core->busRecords);
      ctx->boardSlotFlags[ctx->boards - 1] = slot.flags;
      AddBusRecord(ctx, 0, 0);
    }
  }
  core->endBoardRecord = USHORT(core->firstBoardRecord + ctx->boards);
  // Foreign devices alone do not count: without an ISA board the load fails although the bus table
  // may have entries.
  return ctx->boards ? STATUS_SUCCESS : STATUS_DEVICE_NOT_CONNECTED;
}

// Builds the record as index, name and type (words 0 to 2), cycles (3), three converted
// frequencies (4 to 6), three cadences of four words (7 to 18) and the threshold (19). A refused
// name returns before the output is touched.
BOOLEAN KlIsaCfg_ToneRecord(const KL_TONE_PARAMS* t, USHORT record[KLISA_DSP_TONE_WORDS]) {
  const int type = SignalType(t->signalName);
  if (type < 0) return FALSE;
  // Needed because OnTime and OffTime skip words for zero times and, for an on time, for a missing
  // tolerance.
  std::memset(record, 0, KLISA_DSP_TONE_WORDS * sizeof(USHORT));
  record[0] = Low16(t->toneIndex);
  record[1] = Low16(t->signalName);
  record[2] = USHORT(type);
  record[3] = Low16(t->cycles);
  record[4] = CPMConvert(Low16(t->freq1));
  record[5] = CPMConvert(Low16(t->freq2));
  record[6] = CPMConvert(Low16(t->freq3));
  const LONG hi[3] = {t->cadence1Hi, t->cadence2Hi, t->cadence3Hi};
  const LONG lo[3] = {t->cadence1Lo, t->cadence2Lo, t->cadence3Lo};
  // Each cadence takes on minimum, on maximum, off minimum and off maximum. For k = 1 the on pair
  // is at words 11 and 12 and the off pair at 13 and 14.
  for (ULONG k = 0; k < 3; ++k) {
    OnTime(hi[k], t->toleranceHi, record + 7 + size_t(4) * k);
    OffTime(lo[k], t->toleranceLo, record + 9 + size_t(4) * k);
  }
  record[19] = t->threshold ? Low16(t->threshold) : USHORT(KLISA_DEFAULT_THRESHOLD);
  return TRUE;
}

VOID KlIsaCfg_DetectorTable(const UCHAR misc[KLISA_MISC_BYTES], USHORT table[KLISA_DETECTOR_WORDS]) {
  // Joins two bytes low byte first: 0x2C, 0x01 gives 300. Just two table entries come from the
  // configuration, entry 2 from bytes 4 and 5 and entry 4 from bytes 8 and 9; the others are
  // constants.
  auto word = [misc](ULONG at) { return USHORT(misc[at] | (misc[at + 1] << 8)); };
  const USHORT fixed[KLISA_DETECTOR_WORDS] = {80, 80, word(4), 80, word(8), 100, 3, 4, 150, 40, 25, 1, 2046, 30};
  std::memcpy(table, fixed, sizeof fixed);
}

VOID KlIsaCfg_ApplyGeneralParams(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  // The thresholds are saved around the engine's routine and put back after it, so that they
  // change solely by the firmware-dependent rule below.
  const USHORT hi = core->cfg.actThreshHi, lo = core->cfg.actThreshLo;
  KlCfg_ApplyGeneralParams(core);
  const ULONG* d = core->generalParams;
  core->cfg.actThreshHi = hi;
  core->cfg.actThreshLo = lo;
  if (ctx->firmwareVersion0 >= KLISA_ACTIVITY_FIRMWARE) {
    // The value is cut to 16 bits before it is compared with the floor: 150 becomes 200 and 350
    // stays. A zero entry keeps the threshold that was in force before.
    if (d[39]) core->cfg.actThreshHi = USHORT(d[39]) < kActThreshHiMin ? kActThreshHiMin : USHORT(d[39]);
    if (d[40]) core->cfg.actThreshLo = USHORT(d[40]) < kActThreshLoMin ? kActThreshLoMin : USHORT(d[40]);
  }
  // An offset of 0 leaves every slotCopy as it is. Otherwise firstSlot must already be assigned,
  // since the copy is derived from it.
  if (core->switchOffset) {
    for (ULONG r = 0; r < core->busRecords; ++r)
      ctx->bus[r].slotCopy = USHORT(ctx->bus[r].firstSlot + core->switchOffset);
  }
}

// Sends the tone patterns, user tones and detector table to the DSPs, then applies the general
// values. The pattern and general values are required; the user tones and detector values are
// optional and are skipped when their query fails. A table or command that is not taken ends the
// routine, with earlier tables left in place.
NTSTATUS KlCfg_ReadConfigParams(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  KL_TONE_PARAMS tones[KLISA_TONE_RECORDS] = {};
  NTSTATUS status = KlCfg_QueryBinaryValue(core, KL_VALUE_PATTERN, tones, sizeof tones);
  if (!NT_SUCCESS(status)) return status;
  const NTSTATUS lost = KlStatus(KLC_MALFUNCTION);
  // Set before the first transfer, so it stays 1 even when a later one fails.
  core->cfg.cpmTonesLoaded = 1;
  for (ULONG b = 0; b < ctx->boards; ++b) {
    // Boards are used in order up to the first one that is not ready; boards behind it get no
    // reset. The resets go out before the first tone record is loaded.
    if (ctx->board[b].state != KLISA_BOARD_READY) break;
    if (!KlIsa_SendRecordCommand(ctx, ctx->board[b].boardLevelChannel, hapi::HAPI_CPM_TONE_RESET, 0,
                                 KLISA_TONE_RECORDS))
      return lost;
  }
  for (const KL_TONE_PARAMS& tone : tones) {
    USHORT record[KLISA_DSP_TONE_WORDS];
    if (!KlIsaCfg_ToneRecord(&tone, record)) continue;
    if (!ToEveryChannel(ctx, hapi::HAPI_CPM_TONE_SET, record, KLISA_DSP_TONE_WORDS)) return lost;
  }

  UCHAR usrTones[KL_USRTONE_RECORDS * KL_USRTONE_BYTES] = {};
  if (NT_SUCCESS(KlCfg_QueryBinaryValue(core, KL_VALUE_USRTONE, usrTones, sizeof usrTones))) {
    for (ULONG i = 0; i < KL_USRTONE_RECORDS; ++i) {
      const UCHAR* at = usrTones + size_t(i) * KL_USRTONE_BYTES;
      // The name sits in bytes 2 and 3, the same place as word 1 of a DSP tone record. The stored
      // bytes are already in the DSP's layout and are copied without conversion.
      const USHORT name = USHORT(at[2] | (at[3] << 8));
      if (name == 0) continue;
      USHORT record[KLISA_DSP_TONE_WORDS];
      std::memcpy(record, at, sizeof record);
      if (!ToEveryChannel(ctx, hapi::HAPI_CPM_TONE_SET, record, KLISA_DSP_TONE_WORDS)) return lost;
      for (ULONG ch = 0; ch < core->channels; ++ch) {
        // The slot index is the record's position in the stored value, not a running count, so a
        // skipped empty record leaves its slot unchanged.
        KL_USRTONE_SLOT& slot = KlChn(core, ch)->usrTones[i];
        slot.toneId = name;
        // Takes the low byte of each of the three words that follow the tone data, at offsets 0, 2
        // and 4 from its end.
        for (ULONG k = 0; k < 3; ++k) slot.options[k] = at[KL_CPMTONE_BYTES + 2 * k];
      }
    }
  }

  UCHAR misc[KLISA_MISC_BYTES] = {};
  if (NT_SUCCESS(KlCfg_QueryBinaryValue(core, KL_VALUE_MISC, misc, sizeof misc))) {
    USHORT table[KLISA_DETECTOR_WORDS];
    KlIsaCfg_DetectorTable(misc, table);
    if (!ToEveryChannel(ctx, hapi::HAPI_CPM_DETECTOR_SET, table, KLISA_DETECTOR_WORDS)) return lost;
  }

  status = KlCfg_QueryBinaryValue(core, KL_VALUE_GENERAL, core->generalParams, sizeof core->generalParams);
  if (!NT_SUCCESS(status)) return status;
  // Runs last because it works on the values just read into generalParams.
  KlIsaCfg_ApplyGeneralParams(ctx);
  return STATUS_SUCCESS;
}
