// The SET sub-functions: line-interface, detector, generator, codec, tone
// and alert-tone settings and their read-back.
#include <cstddef>
#include <cstring>

#include <hapi/hapi.h>

#include "kl/packed.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_klset.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_mux.h"
#include "kldsp/kldsp_status.h"

// toneIndex, signalName, signalType, cycles, freq1-3, {HiMin, HiMax, LoMin,
// LoMax} x 3, threshold.
const USHORT KlSet_BuiltinCpmTones[KL_BUILTIN_CPM_TONES][20] = {
    {0, 250, 0, 1, 350, 440, 0, 3000},
    {1, 254, 0, 1, 440, 480, 0, 1400, 2600, 2800, 5200},
    {2, 256, 0, 1, 440, 480, 0, 280, 520, 110, 210, 280, 520, 1400, 2600},
    {3, 253, 0, 2, 440, 620, 0, 400, 600, 400, 600},
    {4, 255, 0, 2, 440, 620, 0, 200, 300, 200, 300},
    {5, 258, 0, 1, 2060, 0, 0, 2000},
    {6, 284, 1, 1, 950, 1400, 1750, 210, 390, 0, 0, 210, 390, 0, 0, 210, 390},
    {7},
    {8},
    {9},
    {10},
    {11},
    {12},
    {13},
    {14},
};

namespace {

// Both limits are inclusive: InDb accepts -70 and 24, and refuses -71 and 25.
constexpr int kDbMin = -70;
constexpr int kDbMax = 24;
constexpr USHORT kCodecOption = hapi::OPT_B_CODEC_FUNCTIONS;
// Forty bytes are the 20 words of one row of KlSet_BuiltinCpmTones.
constexpr ULONG kToneRecordBytes = 40;

// The request as the sub-functions read and write it: the header (channel,
// action), then each family's data. Fields are read and written by value
// at the offsets these records name.
#pragma pack(push, 1)
struct SetHeader {
  USHORT channel;
  USHORT action;
};
// A route between a channel (or an audio channel) and a bus slot.
struct SetRoute {
  SetHeader header;
  USHORT slot;
  UCHAR mode;
};
// A mode, table selector or tone index.
struct SetByte {
  SetHeader header;
  UCHAR value;
};
// A mode, level or frequency word.
struct SetWord {
  SetHeader header;
  USHORT value;
};
// The four words further on: the default termination and monitor masks, the
// TDM gain and the gain step.
struct SetMasks {
  SetHeader header;
  // The four header bytes and these 159 put termMask at 163. The words after it then end at 165,
  // 167, 169 and 171, which are the lengths the table asks for in the four actions that use them.
  UCHAR unused[159];
  USHORT termMask;
  USHORT moniMask;
  SHORT gain;
  SHORT gainStep;
};
// The line-interface registers (words 2 and 3 the wink delay and time) and
// the channel's call-progress limits.
struct SetPstn {
  SetHeader header;
  USHORT regs[hapi::kLineRegsWords];
  USHORT cpmTimeout;  // a byte when set, a word when read
  USHORT maxSigTime;
  USHORT maxSilTime;
};
// This overlays the start of SetPstn: winkDelay and winkTime are regs[2] and regs[3] there.
struct SetPstnRegs {
  SetHeader header;
  USHORT reg0, reg1;
  USHORT winkDelay;
  USHORT winkTime;
};
// The generator or detector registers, after their selector.
struct SetRegs {
  SetHeader header;
  UCHAR selector;
  UCHAR regs[8];
};
// A user tone: its options, then its tone record (the tone index, then the tone id).
struct SetUserTone {
  SetHeader header;
  // The options take bytes 4 and 5, so the 40-byte tone record starts at toneIndex, byte 6, and
  // ends at 46.
  UCHAR options[2];
  USHORT toneIndex;
  USHORT toneId;
};
// A call-progress tone record (its tone index first).
struct SetCpmTone {
  SetHeader header;
  USHORT record[hapi::kToneRecordWords];
};
// A tone record read back: the index asked for, the record, and a user tone's options.
struct GetTone {
  SetHeader header;
  UCHAR toneIndex;
  USHORT record[hapi::kToneRecordWords];
  UCHAR options[3];
};
// This names two words inside the record of GetTone. The record starts at byte 5, so its second
// word, the tone id, is at byte 7.
struct GetToneId {
  SetHeader header;
  UCHAR toneIndex;
  USHORT recordIndex;
  USHORT toneId;
};
// The codec (PXD) or activity-detector registers.
struct SetCodecRegs {
  SetHeader header;
  USHORT compand;
  USHORT volume;
  USHORT gain;
  USHORT regs[2];
};
struct SetActdRegs {
  SetHeader header;
  USHORT regs[hapi::kActRegsWords];
};
struct SetAlertTone {
  SetHeader header;
  USHORT frequency;
  SHORT level;
  USHORT duration;
  // The field starts at byte 10, which is not a multiple of four; without the packing it would
  // move and the record would outgrow 14 bytes.
  ULONG interval;  // seconds
};
#pragma pack(pop)
// The offsets are the layout callers fill in, so a changed field or packing has to fail the build
// here.
static_assert(offsetof(SetMasks, termMask) == 163 && offsetof(SetMasks, gainStep) == 169);
static_assert(offsetof(SetPstn, cpmTimeout) == 42 && sizeof(SetPstn) == 48);
static_assert(offsetof(SetPstnRegs, winkDelay) == 8 && offsetof(SetPstnRegs, winkTime) == 10);
static_assert(sizeof(SetRoute) == sizeof(KLDSP_SET_ROUTE_REQUEST) && sizeof(SetRegs) == 13 &&
              offsetof(SetUserTone, toneIndex) == 6 && offsetof(SetUserTone, toneId) == 8);
static_assert(sizeof(SetCpmTone) == 44 && sizeof(GetTone) == 48 && offsetof(GetToneId, toneId) == 7);
static_assert(sizeof(SetCodecRegs) == 14 && sizeof(SetActdRegs) == 16 && sizeof(SetAlertTone) == 14);

// The argument is a signed int, so callers pass request words through SHORT first: 0xFFF6 is then
// -10 and in range, where the bare word would be 65526.
bool InDb(int v) { return v >= kDbMin && v <= kDbMax; }

// The buffer b is both request and reply, so what a handler puts there overwrites the input. The
// reply field is the length to report on success.
struct Call {
  PKL_CONFIG_INFO ctx;
  PIRP irp;
  USHORT channel;
  PUCHAR b;
  USHORT reply;
  PKL_CHANNEL_EXT ext() const { return KlChn(ctx, channel); }

  // A field of the request, by value.
  template <typename Record, typename T>
  T get(kl::PackedField<Record, T> field) const {
    T value;
    // The copy is bytewise because fields may lie at odd offsets, such as termMask at 163.
    std::memcpy(&value, b + field.offset, sizeof value);
    return value;
  }
  template <typename Record, typename T>
  void put(kl::PackedField<Record, T> field, T value) const {
    std::memcpy(b + field.offset, &value, sizeof value);
  }
  // The request's bytes from a field on.
  PUCHAR at(size_t offset) const { return b + offset; }
};

NTSTATUS Ok() { return STATUS_SUCCESS; }
NTSTATUS Internal() { return NTSTATUS(KL_RET_INTERNAL_ERROR); }

// A register read: on success the reply words go to the request at `at`.
NTSTATUS Read(const Call& c, USHORT code, USHORT p1, PUSHORT table, ULONG words, size_t at, ULONG bytes) {
  // The reply is collected here first, so a failed read leaves the request buffer unchanged. The
  // array holds one tone record, the largest read made through it, so words must not exceed that.
  USHORT copy[hapi::kToneRecordWords] = {};
  std::memset(table, 0, words * sizeof(USHORT));
  NTSTATUS status = KlCmd_ReadHAPIregs(c.ctx, c.channel, code, p1, table, copy, words);
  if (!NT_SUCCESS(status)) return status;
  // bytes may be less than the words read, as for the channels past the voice channels in
  // GetCodecRegs.
  std::memcpy(c.at(at), copy, bytes);
  // The I/O manager takes the length of the reply from Information, so it is set only after the
  // read has succeeded.
  c.irp->IoStatus.Information = c.reply;
  return STATUS_SUCCESS;
}

NTSTATUS SendToneRecord(const Call& c, const USHORT* record) {
  // The command is given the context's table, not the caller's array. That table belongs to the
  // context, not to a channel, and GetToneRecord reads through it too.
  std::memcpy(c.ctx->toneRecord, record, kToneRecordBytes);
  KlCmd_HAPITBLSent(c.ctx, c.channel, hapi::HAPI_CPM_TONE_SET, hapi::kToneRecordWords, c.ctx->toneRecord);
  return Ok();
}

// For handlers that answer from kept values; those that ask the hardware get the length set by
// Read.
NTSTATUS Reply(const Call& c) {
  c.irp->IoStatus.Information = c.reply;
  return Ok();
}

UCHAR ByteAt4(const Call& c) { return c.get(KL_PACKED_FIELD(SetByte, value)); }
USHORT WordAt4(const Call& c) { return c.get(KL_PACKED_FIELD(SetWord, value)); }

NTSTATUS DefaultCpmMode(const Call& c) {
  {
    KlIsrLock lock(c.ctx);
    c.ext()->op.defCpmMode = ByteAt4(c);
  }
  return Ok();
}

NTSTATUS TermMask(const Call& c) {
  {
    KlIsrLock lock(c.ctx);
    c.ext()->op.defTermMask = c.get(KL_PACKED_FIELD(SetMasks, termMask));
  }
  return Ok();
}

NTSTATUS MoniMask(const Call& c) {
  {
    KlIsrLock lock(c.ctx);
    c.ext()->op.moniMask = c.get(KL_PACKED_FIELD(SetMasks, moniMask));
  }
  return Ok();
}

NTSTATUS TdmGain(const Call& c) {
  // Only the low byte is passed on, as a signed value: 0xFFFA becomes -6.
  KlCmd_SetTdmGv(c.ctx, c.channel, CHAR(c.get(KL_PACKED_FIELD(SetMasks, gain))), 1);
  return Ok();
}

NTSTATUS StepGain(const Call& c) {
  return KlMux_StepGain(c.ctx, c.channel, c.get(KL_PACKED_FIELD(SetMasks, gainStep)));
}

NTSTATUS GetPstn(const Call& c) {
  NTSTATUS s = Read(c, hapi::HAPI_LINE_REGS_GET, hapi::kLineRegsWords, c.ctx->pstnRegs, hapi::kLineRegsWords,
                    offsetof(SetPstn, regs), size_t(hapi::kLineRegsWords) * 2);
  // On failure nothing has been put into the request yet, and the kept values below are not added.
  if (!NT_SUCCESS(s)) return s;
  const KL_OPERATION_BLOCK& op = c.ext()->op;
  // The kept wink values replace register words 2 and 3 of the reply, so they must be put after
  // Read has filled the registers.
  c.put(KL_PACKED_FIELD(SetPstnRegs, winkDelay), op.winkDelay);
  c.put(KL_PACKED_FIELD(SetPstnRegs, winkTime), op.winkTime);
  c.put(KL_PACKED_FIELD(SetPstn, cpmTimeout), USHORT(op.cpmTimeout));
  c.put(KL_PACKED_FIELD(SetPstn, maxSigTime), op.maxSigTime);
  c.put(KL_PACKED_FIELD(SetPstn, maxSilTime), op.maxSilTime);
  return s;
}

NTSTATUS SetPstnRegisters(const Call& c) {
  KL_OPERATION_BLOCK& op = c.ext()->op;
  // KlCmd_SetGSTNRegisters receives only the context and the channel, so the registers and limits
  // have to be stored before it is called.
  std::memcpy(c.ctx->pstnRegs, c.at(offsetof(SetPstn, regs)), size_t(hapi::kLineRegsWords) * 2);
  // Only the low byte of the word counts: 0x0105 sets a timeout of 5.
  op.cpmTimeout = UCHAR(c.get(KL_PACKED_FIELD(SetPstn, cpmTimeout)));
  op.maxSigTime = c.get(KL_PACKED_FIELD(SetPstn, maxSigTime));
  op.maxSilTime = c.get(KL_PACKED_FIELD(SetPstn, maxSilTime));
  KlCmd_SetGSTNRegisters(c.ctx, c.channel);
  return Ok();
}

// Only selector 1 means the second table; any other value falls back to the first.
bool SecondTable(const Call& c) { return c.get(KL_PACKED_FIELD(SetRegs, selector)) == 1; }

NTSTATUS SetGeneratorRegs(const Call& c) {
  std::memcpy(c.ctx->genTable, c.at(offsetof(SetRegs, regs)), 8);
  KlCmd_HAPITBLSent(c.ctx, c.channel, SecondTable(c) ? hapi::HAPI_GEN2_REGS_SET : hapi::HAPI_GEN_REGS_SET,
                    hapi::kGenRegsWords, c.ctx->genTable);
  return Ok();
}

NTSTATUS SetDetectorRegs(const Call& c) {
  // A selector other than 0 sends nothing and still succeeds, whereas GetDetectorRegs reads the
  // second table for selector 1.
  if (c.get(KL_PACKED_FIELD(SetRegs, selector)) == 0) {
    std::memcpy(c.ctx->dtmfRegs, c.at(offsetof(SetRegs, regs)), 4);
    KlCmd_HAPITBLSent(c.ctx, c.channel, hapi::HAPI_DTMF_REGS_SET, hapi::kDtmfRegsWords, c.ctx->dtmfRegs);
  }
  return Ok();
}

NTSTATUS GetGeneratorRegs(const Call& c) {
  return Read(c, SecondTable(c) ? hapi::HAPI_GEN2_REGS_GET : hapi::HAPI_GEN_REGS_GET, hapi::kGenRegsWords,
              c.ctx->genTable, hapi::kGenRegsWords, offsetof(SetRegs, regs), 8);
}

NTSTATUS GetDetectorRegs(const Call& c) {
  // Four bytes from offset 5 end at 9, the length in the table; the generator's eight end at 13.
  return Read(c, SecondTable(c) ? hapi::HAPI_DET2_REGS_GET : hapi::HAPI_DTMF_REGS_GET, hapi::kDtmfRegsWords,
              c.ctx->dtmfRegs, hapi::kDtmfRegsWords, offsetof(SetRegs, regs), 4);
}

NTSTATUS SetUserToneRecord(const Call& c) {
  const USHORT id = c.get(KL_PACKED_FIELD(SetUserTone, toneIndex));
  // Indexes 15 to 17 are the user tones and map to slots 0 to 2, so 16 uses usrTones[1]. The check
  // must precede the subtraction.
  if (id < 15 || id > 17) return NTSTATUS(KL_RET_INVALID_PARAM);
  KL_USRTONE_SLOT& slot = c.ext()->usrTones[id - 15];
  // The tone id and options are kept per channel so that GetToneRecord can add the options to what
  // it reads back.
  slot.toneId = c.get(KL_PACKED_FIELD(SetUserTone, toneId));
  std::memcpy(slot.options, c.at(offsetof(SetUserTone, options)), 2);
  USHORT record[hapi::kToneRecordWords];
  // The copy starts at toneIndex because the index and the id are the record's own first two
  // words.
  std::memcpy(record, c.at(offsetof(SetUserTone, toneIndex)), kToneRecordBytes);
  return SendToneRecord(c, record);
}

NTSTATUS SetCpmToneRecord(const Call& c) {
  // The index is the record's first word. 0 to 14 are the rows of the built-in table; the user
  // tones from 15 on go through SetUserToneRecord, which also keeps their options.
  if (WordAt4(c) > 14) return NTSTATUS(KL_RET_INVALID_PARAM);
  USHORT record[hapi::kToneRecordWords];
  std::memcpy(record, c.at(offsetof(SetCpmTone, record)), kToneRecordBytes);
  return SendToneRecord(c, record);
}

NTSTATUS ResetCpmTones(const Call& c) {
  // Zero resets the tones with a single command; any other value sends the built-in records one by
  // one.
  if (ByteAt4(c) == 0) {
    KlCmd_HAPICMDSent(c.ctx, c.channel, hapi::HAPI_CPM_TONE_RESET, 0, KL_BUILTIN_CPM_TONES);
  } else {
    // Rows 7 to 14 give only their index, so the rest of their words go out as zero.
    for (const auto& record : KlSet_BuiltinCpmTones) SendToneRecord(c, record);
  }
  return Ok();
}

NTSTATUS CodecVolume(const Call& c) {
  if (!KlCmd_GetOptions(c.ctx, c.channel, 0, kCodecOption)) return Internal();
  int v = SHORT(WordAt4(c));
  // A level outside the range, say 30, is either ignored with success or replaced by the default
  // volume, as the form decides. In both cases op.volume keeps its earlier value; only a level in
  // range is stored.
  if (!InDb(v)) {
    if (KlForm(c.ctx)->volumeOutOfRangeIgnored) return Ok();
    v = SHORT(c.ctx->defaultVolume);
  } else {
    c.ext()->op.volume = CHAR(v);
  }
  KlCmd_HAPICMDSent(c.ctx, c.channel, hapi::HAPI_CODEC_GAIN, 1, USHORT(SHORT(v)));
  return Ok();
}

NTSTATUS GetToneRecord(const Call& c) {
  const USHORT id = c.get(KL_PACKED_FIELD(GetTone, toneIndex));
  NTSTATUS s = Read(c, hapi::HAPI_CPM_TONE_GET, id, c.ctx->toneRecord, hapi::kToneRecordWords,
                    offsetof(GetTone, record), kToneRecordBytes);
  // Tones below 15 have no options, so their reply is complete after the read.
  if (!NT_SUCCESS(s) || id < 15) return s;
  const KL_USRTONE_SLOT* slot = NULL;
  if (id <= 17) {
    slot = &c.ext()->usrTones[id - 15];  // the tone slot names its channel slot
  } else {
    // The id is taken from the record Read has just placed in the buffer, not from what the caller
    // sent. Indexes of 18 and more have no slot of their own, so the channel's slots are searched
    // for this id.
    const USHORT toneId = c.get(KL_PACKED_FIELD(GetToneId, toneId));
    for (const KL_USRTONE_SLOT& candidate : c.ext()->usrTones) {
      if (candidate.toneId == toneId) {
        slot = &candidate;
        break;
      }
    }
  }
  if (slot == NULL) {
    // Read has already set the reply length, so it is cleared again for the failure.
    c.irp->IoStatus.Information = 0;
    return Internal();
  }
  // The first two options come back in reverse order: a tone set with option bytes 3 and 7 reads
  // back as 7 and 3, followed by the third.
  const UCHAR options[3] = {slot->options[1], slot->options[0], slot->options[2]};
  std::memcpy(c.at(offsetof(GetTone, options)), options, sizeof options);
  return s;
}

NTSTATUS GetCodecRegs(const Call& c) {
  if (!KlCmd_GetOptions(c.ctx, c.channel, 0, kCodecOption)) return Internal();
  const bool voice = c.channel < c.ctx->channels;
  // A channel past the voice channels returns three words, compand, volume and gain, which is 6
  // bytes instead of 10.
  return Read(c, voice ? hapi::HAPI_CODEC_REGS_GET : hapi::HAPI_CODEC2_REGS_GET, hapi::kCodecRegsWords,
              c.ctx->codecTable, hapi::kCodecRegsWords, offsetof(SetCodecRegs, compand), voice ? 10 : 6);
}

NTSTATUS SetCodecRegisters(const Call& c) {
  PKL_CONFIG_INFO ctx = c.ctx;
  if (!KlCmd_GetOptions(ctx, c.channel, 0, kCodecOption)) return Internal();
  KL_OPERATION_BLOCK& op = c.ext()->op;
  // For this line type the caller's volume and gain are overwritten in the request before it is
  // copied. As 0 is in range, the configured gains do not replace it below.
  if (op.lineType == 2) {
    c.put(KL_PACKED_FIELD(SetCodecRegs, volume), USHORT(0));
    c.put(KL_PACKED_FIELD(SetCodecRegs, gain), USHORT(0));
  }
  USHORT* t = ctx->codecTable;
  std::memcpy(t, c.at(offsetof(SetCodecRegs, compand)), 10);
  const KL_CFG_VALUES& cfg = ctx->cfg;
  // 0xFFFF asks for the configured value.
  if (t[0] == 0xFFFF) t[0] = cfg.compandSelector;
  // A value out of range takes the configured gain, and 0 if that is out of range as well. For
  // example 0x7FFF with a codecGain1 of 255 gives 0, while 0xFFF6, which is -10, stays.
  if (!InDb(SHORT(t[1]))) t[1] = USHORT(SHORT(InDb(cfg.codecGain1) ? cfg.codecGain1 : 0));
  if (!InDb(SHORT(t[2]))) t[2] = USHORT(SHORT(InDb(cfg.codecGain2) ? cfg.codecGain2 : 0));
  // Only the low byte is tested, so 0x00FF and 0x12FF both select the configured byte. A
  // configured 255 counts as not set and gives 0.
  if ((t[3] & 0xFF) == 0xFF) t[3] = cfg.codecByte == 255 ? 0 : cfg.codecByte;
  if ((t[4] & 0xFF) == 0xFF) t[4] = 0;
  // The values are stored after the replacements, so the channel keeps what is sent. Both now lie
  // between -70 and 24, so the cast to CHAR loses nothing.
  op.volume = CHAR(SHORT(t[1]));
  op.gain = CHAR(SHORT(t[2]));
  if (c.channel < ctx->channels) {
    KlCmd_HAPITBLSent(ctx, c.channel, hapi::HAPI_CODEC_REGS_SET, hapi::kCodecRegsWords, t);
  } else {
    // Only the first three words are sent here, matching the 6 bytes GetCodecRegs returns for
    // these channels.
    KlCmd_HAPITBLSent(ctx, c.channel, hapi::HAPI_CODEC2_REGS_SET, 3, t);
  }
  return Ok();
}

NTSTATUS SetActdRegisters(const Call& c) {
  std::memcpy(c.ctx->actdTable, c.at(offsetof(SetActdRegs, regs)), 12);
  // A command that is not accepted is reported to the caller as an internal error.
  return KlCmd_HAPITBLSent(c.ctx, c.channel, hapi::HAPI_ACT_REGS_SET, hapi::kActRegsWords, c.ctx->actdTable)
             ? Ok()
             : Internal();
}

NTSTATUS GetActdRegs(const Call& c) {
  return Read(c, hapi::HAPI_ACT_REGS_GET, hapi::kActRegsWords, c.ctx->actdTable, hapi::kActRegsWords,
              offsetof(SetActdRegs, regs), 12);
}

NTSTATUS CpmToneMode(const Call& c) {
  return KlCmd_HAPICMDSent(c.ctx, c.channel, hapi::HAPI_CPM_TONE, ByteAt4(c), 0) ? Ok() : Internal();
}

// The settings are only stored in the channel's operation block; no command is sent from here.
NTSTATUS SetAlert(const Call& c) {
  KL_OPERATION_BLOCK& op = c.ext()->op;
  op.alertFreq = c.get(KL_PACKED_FIELD(SetAlertTone, frequency));
  op.alertLevel = c.get(KL_PACKED_FIELD(SetAlertTone, level));
  op.alertState[0] = op.alertState[1] = 0;
  op.alertDuration = c.get(KL_PACKED_FIELD(SetAlertTone, duration));
  // Seconds are kept as thousandths, so 5 is stored as 5000 and GetAlert divides it back to 5. The
  // product fits 32 bits up to 4294967 seconds.
  op.alertInterval = c.get(KL_PACKED_FIELD(SetAlertTone, interval)) * 1000u;
  return Ok();
}

NTSTATUS GetAlert(const Call& c) {
  const KL_OPERATION_BLOCK& op = c.ext()->op;
  c.put(KL_PACKED_FIELD(SetAlertTone, frequency), op.alertFreq);
  c.put(KL_PACKED_FIELD(SetAlertTone, level), SHORT(op.alertLevel));
  c.put(KL_PACKED_FIELD(SetAlertTone, duration), op.alertDuration);
  c.put(KL_PACKED_FIELD(SetAlertTone, interval), ULONG(op.alertInterval / 1000u));
  return Reply(c);
}

NTSTATUS SetDetectMode(const Call& c) {
  const USHORT mode = WordAt4(c);
  c.ext()->op.detectMode = mode;
  // Only word 1 of the detector table changes; the whole table is sent, with the other words as it
  // holds them.
  c.ctx->dtmfRegs[1] = mode;
  KlCmd_HAPITBLSent(c.ctx, c.channel, hapi::HAPI_DTMF_REGS_SET, hapi::kDtmfRegsWords, c.ctx->dtmfRegs);
  return Ok();
}

NTSTATUS GetDetectMode(const Call& c) {
  // The answer is the mode kept for the channel; the hardware is not asked.
  c.put(KL_PACKED_FIELD(SetWord, value), c.ext()->op.detectMode);
  return Reply(c);
}

// The channel here may be a route number that KlSet_SubFunction let through without its channel
// check.
NTSTATUS SetRouteSlot(const Call& c) {
  return KlSet_MVIPSet(c.ctx, c.channel, c.get(KL_PACKED_FIELD(SetRoute, slot)),
                       c.get(KL_PACKED_FIELD(SetRoute, mode)));
}

NTSTATUS ResetRouteSlot(const Call& c) {
  return KlSet_MVIPReset(c.ctx, c.channel, c.get(KL_PACKED_FIELD(SetRoute, slot)),
                         c.get(KL_PACKED_FIELD(SetRoute, mode)));
}

NTSTATUS SwitchRoute(const Call& c) {
  return KlSet_MVIPSwitch(c.ctx, c.channel, c.get(KL_PACKED_FIELD(SetRoute, slot)),
                          c.get(KL_PACKED_FIELD(SetRoute, mode)));
}

// A sub-function: the request length it needs, the length its reply
// returns, its handler (none: it changes nothing), and whether its channel
// word is a route's number, which the route checks (a channel, or an audio
// channel past the channel records).
struct SubFunction {
  USHORT action;
  USHORT bytes;
  USHORT reply;
  NTSTATUS (*run)(const Call&);
  bool routeNumber;
};

// Rows that leave out the last value get routeNumber false and so have their channel checked. The
// byte count reaches the end of the last field the handler uses: termMask at 163 needs 165.
constexpr SubFunction kTable[] = {
    {KLSET_DEFCPM, 5, 0, DefaultCpmMode},
    {KLSET_TERM, 165, 0, TermMask},
    {KLSET_MONI, 167, 0, MoniMask},
    {KLSET_GAIN, 169, 0, TdmGain},
    {KLSET_STEPGAIN, 171, 0, StepGain},
    {KLSET_GETPSTN, 48, 56, GetPstn},
    {KLSET_SETPSTN, 48, 0, SetPstnRegisters},
    {KLSET_SETGENREGS, 13, 0, SetGeneratorRegs},
    {KLSET_SETDETECTREGS, 9, 0, SetDetectorRegs},
    {KLSET_GETGENREGS, 13, 13, GetGeneratorRegs},
    {KLSET_GETDETECTREGS, 9, 9, GetDetectorRegs},
    {KLSET_SETUSRTONE, 46, 0, SetUserToneRecord},
    {KLSET_SETCPMTONE, 44, 0, SetCpmToneRecord},
    {KLSET_RESETCPMTONE, 5, 0, ResetCpmTones},
    {KLSET_VOLUME, 6, 0, CodecVolume},
    {KLSET_GETTONE, 48, 48, GetToneRecord},
    {KLSET_GETPXD, 14, 14, GetCodecRegs},
    {KLSET_SETPXD, 14, 0, SetCodecRegisters},
    {KLSET_SETACTD, 16, 0, SetActdRegisters},
    {KLSET_GETACTD, 16, 16, GetActdRegs},
    {KLSET_STEPVOLUME, 4, 0, nullptr},
    {KLSET_CPMTONEMODE, 5, 0, CpmToneMode},
    {KLSET_SETALERTTONE, 14, 0, SetAlert},
    {KLSET_GETALERTTONE, 14, 14, GetAlert},
    {KLSET_SETDETECTMODE, 6, 0, SetDetectMode},
    {KLSET_GETDETECTMODE, 6, 6, GetDetectMode},
    {KLSET_SETROUTE, sizeof(SetRoute), 0, SetRouteSlot, true},
    {KLSET_RESETROUTE, sizeof(SetRoute), 0, ResetRouteSlot, true},
    {KLSET_MVIPSWITCH, sizeof(SetRoute), 0, SwitchRoute, true},
};

}  // namespace

NTSTATUS KlSet_SubFunction(const KL_CONTROL_REQUEST& r) {
  // The header must be complete before its two words are read.
  if (r.inLength < KLDSP_SET_HEADER) return STATUS_BUFFER_TOO_SMALL;
  const USHORT channel = r.Word(offsetof(SetHeader, channel));
  const USHORT action = r.Word(offsetof(SetHeader, action));
  // An unknown action changes nothing.
  SubFunction f = {action, KLDSP_SET_HEADER, 0, nullptr, false};
  // The search runs to the end, so if two rows had the same action the later one would win.
  for (const SubFunction& e : kTable) {
    if (e.action == action) f = e;
  }
  // The voice channels come first and the extra ones follow: with 30 and 2, channel 31 passes and
  // 32 is refused. An unknown action is checked too.
  if (!f.routeNumber && channel >= ULONG(r.ctx->channels) + r.ctx->extraChannels)
    return NTSTATUS(KL_RET_INVALID_CHANNEL);
  // The buffer carries both request and reply, so it must hold the longer one: KLSET_GETPSTN takes
  // 48 bytes, returns 56 and so needs 56. The handlers rely on this check and make none of their
  // own.
  const ULONG needed = f.bytes > f.reply ? f.bytes : f.reply;
  if (r.inLength < needed) return STATUS_BUFFER_TOO_SMALL;
  // An unknown action and KLSET_STEPVOLUME end here with success, once the length and channel have
  // passed.
  if (!f.run) return STATUS_SUCCESS;
  return f.run(Call{r.ctx, r.irp, channel, r.buffer, f.reply});
}
