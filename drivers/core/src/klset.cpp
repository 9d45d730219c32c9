// The SET sub-functions: line-interface, detector, generator, codec, tone
// and alert-tone settings and their read-back.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_klset.h"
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

constexpr int kDbMin = -70;
constexpr int kDbMax = 24;
constexpr USHORT kCodecOption = hapi::OPT_B_CODEC_FUNCTIONS;
constexpr ULONG kToneRecordBytes = 40;

struct SubFunction {
  USHORT action;
  USHORT bytes;
  USHORT reply;
};

constexpr SubFunction kTable[] = {
    {KLSET_DEFCPM, 5, 0},        {KLSET_TERM, 165, 0},        {KLSET_MONI, 167, 0},        {KLSET_GAIN, 169, 0},
    {KLSET_STEPGAIN, 171, 0},    {KLSET_GETPSTN, 48, 56},     {KLSET_SETPSTN, 48, 0},      {KLSET_SETGENREGS, 13, 0},
    {KLSET_SETDETECTREGS, 9, 0}, {KLSET_GETGENREGS, 13, 13},  {KLSET_GETDETECTREGS, 9, 9}, {KLSET_SETUSRTONE, 46, 0},
    {KLSET_SETCPMTONE, 44, 0},   {KLSET_RESETCPMTONE, 5, 0},  {KLSET_VOLUME, 6, 0},        {KLSET_GETTONE, 48, 48},
    {KLSET_GETPXD, 14, 14},      {KLSET_SETPXD, 14, 0},       {KLSET_SETACTD, 16, 0},      {KLSET_GETACTD, 16, 16},
    {KLSET_STEPVOLUME, 4, 0},    {KLSET_CPMTONEMODE, 5, 0},   {KLSET_SETALERTTONE, 14, 0}, {KLSET_GETALERTTONE, 14, 14},
    {KLSET_SETDETECTMODE, 6, 0}, {KLSET_GETDETECTMODE, 6, 6},
};

USHORT U16(const UCHAR* p) {
  USHORT v;
  std::memcpy(&v, p, 2);
  return v;
}
SHORT I16(const UCHAR* p) { return SHORT(U16(p)); }
ULONG U32(const UCHAR* p) {
  ULONG v;
  std::memcpy(&v, p, 4);
  return v;
}
VOID Put16(PUCHAR p, USHORT v) { std::memcpy(p, &v, 2); }
VOID Put32(PUCHAR p, ULONG v) { std::memcpy(p, &v, 4); }
bool InDb(int v) { return v >= kDbMin && v <= kDbMax; }

struct Call {
  PKL_CONFIG_INFO ctx;
  PIRP irp;
  USHORT channel;
  PUCHAR b;
  USHORT reply;
  PKL_CHANNEL_EXT ext() const { return KlChn(ctx, channel); }
};

NTSTATUS Ok() { return STATUS_SUCCESS; }
NTSTATUS Internal() { return NTSTATUS(KL_RET_INTERNAL_ERROR); }

// A register read: on success the reply words go to the request at `at`.
NTSTATUS Read(const Call& c, USHORT code, USHORT p1, PUSHORT table, ULONG words, ULONG at, ULONG bytes) {
  USHORT copy[hapi::kToneRecordWords] = {};
  std::memset(table, 0, words * sizeof(USHORT));
  NTSTATUS status = KlCmd_ReadHAPIregs(c.ctx, c.channel, code, p1, table, copy, words);
  if (!NT_SUCCESS(status)) return status;
  std::memcpy(c.b + at, copy, bytes);
  c.irp->IoStatus.Information = c.reply;
  return STATUS_SUCCESS;
}

NTSTATUS SendToneRecord(const Call& c, const USHORT* record) {
  std::memcpy(c.ctx->toneRecord, record, kToneRecordBytes);
  KlCmd_HAPITBLSent(c.ctx, c.channel, hapi::HAPI_CPM_TONE_SET, hapi::kToneRecordWords, c.ctx->toneRecord);
  return Ok();
}

NTSTATUS Reply(const Call& c) {
  c.irp->IoStatus.Information = c.reply;
  return Ok();
}

NTSTATUS Run(const Call& c, USHORT action) {
  PKL_CONFIG_INFO ctx = c.ctx;
  PUCHAR b = c.b;
  switch (action) {
    case KLSET_DEFCPM:
      KlHw_LockISR(ctx);
      c.ext()->op.defCpmMode = b[4];
      KlHw_UnlockISR(ctx);
      return Ok();
    case KLSET_TERM:
      KlHw_LockISR(ctx);
      c.ext()->op.defTermMask = U16(b + 163);
      KlHw_UnlockISR(ctx);
      return Ok();
    case KLSET_MONI:
      KlHw_LockISR(ctx);
      c.ext()->op.moniMask = U16(b + 165);
      KlHw_UnlockISR(ctx);
      return Ok();
    case KLSET_GAIN:
      KlCmd_SetTdmGv(ctx, c.channel, CHAR(I16(b + 167)), 1);
      return Ok();
    case KLSET_STEPGAIN:
      return KlMux_StepGain(ctx, c.channel, I16(b + 169));
    case KLSET_GETPSTN: {
      NTSTATUS s = Read(c, hapi::HAPI_LINE_REGS_GET, hapi::kLineRegsWords, ctx->pstnRegs, hapi::kLineRegsWords, 4,
                        hapi::kLineRegsWords * 2);
      if (!NT_SUCCESS(s)) return s;
      const KL_OPERATION_BLOCK& op = c.ext()->op;
      Put16(b + 8, op.winkDelay);
      Put16(b + 10, op.winkTime);
      Put16(b + 42, op.cpmTimeout);
      Put16(b + 44, op.maxSigTime);
      Put16(b + 46, op.maxSilTime);
      return s;
    }
    case KLSET_SETPSTN: {
      KL_OPERATION_BLOCK& op = c.ext()->op;
      std::memcpy(ctx->pstnRegs, b + 4, hapi::kLineRegsWords * 2);
      op.cpmTimeout = b[42];
      op.maxSigTime = U16(b + 44);
      op.maxSilTime = U16(b + 46);
      KlCmd_SetGSTNRegisters(ctx, c.channel);
      return Ok();
    }
    case KLSET_SETGENREGS:
      std::memcpy(ctx->genTable, b + 5, 8);
      KlCmd_HAPITBLSent(ctx, c.channel, b[4] == 1 ? hapi::HAPI_GEN2_REGS_SET : hapi::HAPI_GEN_REGS_SET,
                        hapi::kGenRegsWords, ctx->genTable);
      return Ok();
    case KLSET_SETDETECTREGS:
      if (b[4] == 0) {
        std::memcpy(ctx->dtmfRegs, b + 5, 4);
        KlCmd_HAPITBLSent(ctx, c.channel, hapi::HAPI_DTMF_REGS_SET, hapi::kDtmfRegsWords, ctx->dtmfRegs);
      }
      return Ok();
    case KLSET_GETGENREGS:
      return Read(c, b[4] == 1 ? hapi::HAPI_GEN2_REGS_GET : hapi::HAPI_GEN_REGS_GET, hapi::kGenRegsWords, ctx->genTable,
                  hapi::kGenRegsWords, 5, 8);
    case KLSET_GETDETECTREGS:
      return Read(c, b[4] == 1 ? hapi::HAPI_DET2_REGS_GET : hapi::HAPI_DTMF_REGS_GET, hapi::kDtmfRegsWords,
                  ctx->dtmfRegs, hapi::kDtmfRegsWords, 5, 4);
    case KLSET_SETUSRTONE: {
      const USHORT id = U16(b + 6);
      if (id < 15 || id > 17) return NTSTATUS(KL_RET_INVALID_PARAM);
      KL_USRTONE_SLOT& slot = c.ext()->usrTones[id - 15];
      slot.toneId = U16(b + 8);
      slot.options[0] = b[4];
      slot.options[1] = b[5];
      USHORT record[hapi::kToneRecordWords];
      std::memcpy(record, b + 6, kToneRecordBytes);
      return SendToneRecord(c, record);
    }
    case KLSET_SETCPMTONE: {
      if (U16(b + 4) > 14) return NTSTATUS(KL_RET_INVALID_PARAM);
      USHORT record[hapi::kToneRecordWords];
      std::memcpy(record, b + 4, kToneRecordBytes);
      return SendToneRecord(c, record);
    }
    case KLSET_RESETCPMTONE:
      if (b[4] == 0) {
        KlCmd_HAPICMDSent(ctx, c.channel, hapi::HAPI_CPM_TONE_RESET, 0, KL_BUILTIN_CPM_TONES);
      } else {
        for (const auto& record : KlSet_BuiltinCpmTones) SendToneRecord(c, record);
      }
      return Ok();
    case KLSET_VOLUME: {
      if (!KlCmd_GetOptions(ctx, c.channel, 0, kCodecOption)) return Internal();
      int v = I16(b + 4);
      if (!InDb(v)) {
        if (KlForm(ctx)->volumeOutOfRangeIgnored) return Ok();
        v = SHORT(ctx->defaultVolume);
      } else {
        c.ext()->op.volume = CHAR(v);
      }
      KlCmd_HAPICMDSent(ctx, c.channel, hapi::HAPI_CODEC_GAIN, 1, USHORT(SHORT(v)));
      return Ok();
    }
    case KLSET_GETTONE: {
      const USHORT id = b[4];
      NTSTATUS s = Read(c, hapi::HAPI_CPM_TONE_GET, id, ctx->toneRecord, hapi::kToneRecordWords, 5, kToneRecordBytes);
      if (!NT_SUCCESS(s) || id < 15) return s;
      const KL_USRTONE_SLOT* slot = NULL;
      if (id <= 17) {
        slot = &c.ext()->usrTones[id - 15];  // the tone slot names its channel slot
      } else {
        for (const KL_USRTONE_SLOT& s2 : c.ext()->usrTones) {
          if (s2.toneId == U16(b + 7)) {
            slot = &s2;
            break;
          }
        }
      }
      if (slot == NULL) {
        c.irp->IoStatus.Information = 0;
        return Internal();
      }
      b[45] = slot->options[1];
      b[46] = slot->options[0];
      b[47] = slot->options[2];
      return s;
    }
    case KLSET_GETPXD: {
      if (!KlCmd_GetOptions(ctx, c.channel, 0, kCodecOption)) return Internal();
      const bool voice = c.channel < ctx->channels;
      return Read(c, voice ? hapi::HAPI_CODEC_REGS_GET : hapi::HAPI_CODEC2_REGS_GET, hapi::kCodecRegsWords,
                  ctx->codecTable, hapi::kCodecRegsWords, 4, voice ? 10 : 6);
    }
    case KLSET_SETPXD: {
      if (!KlCmd_GetOptions(ctx, c.channel, 0, kCodecOption)) return Internal();
      KL_OPERATION_BLOCK& op = c.ext()->op;
      if (op.lineType == 2) {
        Put16(b + 6, 0);
        Put16(b + 8, 0);
      }
      USHORT* t = ctx->codecTable;
      std::memcpy(t, b + 4, 10);
      const KL_CFG_VALUES& cfg = ctx->cfg;
      if (t[0] == 0xFFFF) t[0] = cfg.compandSelector;
      if (!InDb(SHORT(t[1]))) t[1] = USHORT(SHORT(InDb(cfg.codecGain1) ? cfg.codecGain1 : 0));
      if (!InDb(SHORT(t[2]))) t[2] = USHORT(SHORT(InDb(cfg.codecGain2) ? cfg.codecGain2 : 0));
      if ((t[3] & 0xFF) == 0xFF) t[3] = cfg.codecByte == 255 ? 0 : cfg.codecByte;
      if ((t[4] & 0xFF) == 0xFF) t[4] = 0;
      op.volume = CHAR(SHORT(t[1]));
      op.gain = CHAR(SHORT(t[2]));
      if (c.channel < ctx->channels) {
        KlCmd_HAPITBLSent(ctx, c.channel, hapi::HAPI_CODEC_REGS_SET, hapi::kCodecRegsWords, t);
      } else {
        KlCmd_HAPITBLSent(ctx, c.channel, hapi::HAPI_CODEC2_REGS_SET, 3, t);
      }
      return Ok();
    }
    case KLSET_SETACTD:
      std::memcpy(ctx->actdTable, b + 4, 12);
      return KlCmd_HAPITBLSent(ctx, c.channel, hapi::HAPI_ACT_REGS_SET, hapi::kActRegsWords, ctx->actdTable)
                 ? Ok()
                 : Internal();
    case KLSET_GETACTD:
      return Read(c, hapi::HAPI_ACT_REGS_GET, hapi::kActRegsWords, ctx->actdTable, hapi::kActRegsWords, 4, 12);
    case KLSET_CPMTONEMODE:
      return KlCmd_HAPICMDSent(ctx, c.channel, hapi::HAPI_CPM_TONE, b[4], 0) ? Ok() : Internal();
    case KLSET_SETALERTTONE: {
      KL_OPERATION_BLOCK& op = c.ext()->op;
      op.alertFreq = U16(b + 4);
      op.alertLevel = I16(b + 6);
      op.alertState[0] = op.alertState[1] = 0;
      op.alertDuration = U16(b + 8);
      op.alertInterval = U32(b + 10) * 1000u;
      return Ok();
    }
    case KLSET_GETALERTTONE: {
      const KL_OPERATION_BLOCK& op = c.ext()->op;
      Put16(b + 4, op.alertFreq);
      Put16(b + 6, USHORT(op.alertLevel));
      Put16(b + 8, op.alertDuration);
      Put32(b + 10, op.alertInterval / 1000u);
      return Reply(c);
    }
    case KLSET_SETDETECTMODE:
      c.ext()->op.detectMode = U16(b + 4);
      ctx->dtmfRegs[1] = U16(b + 4);
      KlCmd_HAPITBLSent(ctx, c.channel, hapi::HAPI_DTMF_REGS_SET, hapi::kDtmfRegsWords, ctx->dtmfRegs);
      return Ok();
    case KLSET_GETDETECTMODE:
      Put16(b + 4, c.ext()->op.detectMode);
      return Reply(c);
    default:
      return Ok();  // KLSET_STEPVOLUME and unknown actions change nothing
  }
}

}  // namespace

NTSTATUS KlSet_SubFunction(PKL_CONFIG_INFO ctx, PIRP irp, USHORT channel, PUCHAR buffer, ULONG length) {
  if (length < KLDSP_SET_HEADER) return STATUS_BUFFER_TOO_SMALL;
  const USHORT action = U16(buffer + 2);
  SubFunction f = {action, KLDSP_SET_HEADER, 0};
  for (const SubFunction& e : kTable) {
    if (e.action == action) f = e;
  }
  const ULONG needed = f.bytes > f.reply ? f.bytes : f.reply;
  if (length < needed) return STATUS_BUFFER_TOO_SMALL;
  Call c{ctx, irp, channel, buffer, f.reply};
  return Run(c, action);
}
