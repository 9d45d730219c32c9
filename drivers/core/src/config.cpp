// Board configuration: the parameter key, the configured defaults and the
// tone records of the DSPs.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_config.h"
#include "klcore/kl_status.h"

namespace {

// Finds a board's settings in the registry and turns them into the values the driver runs with.
// The path is built from the service's registry path and kept in the context, where the binary and
// string queries read it; their callbacks copy each value into a bounded destination.
// KlLoadConfigInfo fills the constants and the file names. KlCfg_SetDefaults has to run before
// KlCfg_ReadConfigParams, because a zero dword in the general parameters mostly means "keep the
// value already there". The last step also sends the tone records to the DSPs, so it needs the
// channels in place.
constexpr ULONG kPathTag = 0x6766436B;  // "kCfg"
const WCHAR kBoardKeyPrefix[] = u"\\zrpci";
const WCHAR kParametersKey[] = u"\\Parameters";
const WCHAR kSoftwareKey[] = u"\\Registry\\Machine\\Software\\Kalorin\\KLDSP.SYS";
const WCHAR kLogLevelValue[] = u"LogLevel";

const CHAR kProductName[] = "Kalorin";
const CHAR kDigitMap[] = "D1234567890*#ABC";

// Coding formats GENERAL_PARAMS dwords 0 and 1 index.
const USHORT kFormatTable[12] = {2048, 512, 256, 16, 32, 64, 72, 66, 74, 128, 0x8000, 34};
constexpr USHORT kDefaultFormat = 2048;

const USHORT kCpmFrequencies[12] = {0, 4000, 350, 440, 480, 620, 880, 950, 1100, 1400, 1750, 2060};

// Travels to a copy callback as the entry context. It may live on the caller's stack because the
// query runs its callbacks before it returns.
struct QueryTarget {
  PVOID buffer;
  ULONG size;  // bytes
};

// Query callbacks. The registry stand-in passes REG_MULTI_SZ unsplit to an
// entry that asks for no expansion; the checking entry runs first.
NTSTATUS CheckStringType(PWSTR, ULONG type, PVOID, ULONG, PVOID, PVOID) {
  return type == REG_SZ || type == REG_EXPAND_SZ ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

}  // namespace

// A binary value is copied up to the destination's size; any other type
// fails the query.
NTSTATUS KlCfg_CopyBinaryValue(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID entry) {
  if (type != REG_BINARY) return STATUS_INVALID_PARAMETER;
  auto* target = static_cast<QueryTarget*>(entry);
  // The shorter of the two lengths is copied and either case succeeds. A short value leaves the
  // rest of the destination as it was, so the caller must have filled it beforehand if the tail
  // matters.
  std::memcpy(target->buffer, data, length < target->size ? length : target->size);
  return STATUS_SUCCESS;
}

// A string is copied with its terminating 0. One that does not fit the
// destination with its terminator is refused rather than cut: a cut path
// names another file.
NTSTATUS KlCfg_CopyStringValue(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID entry) {
  if (type != REG_SZ && type != REG_EXPAND_SZ) return STATUS_INVALID_PARAMETER;
  auto* target = static_cast<QueryTarget*>(entry);
  PWCHAR out = static_cast<PWCHAR>(target->buffer);
  const WCHAR* text = static_cast<const WCHAR*>(data);
  ULONG chars = length / sizeof(WCHAR);
  while (chars > 0 && text[chars - 1] == 0) --chars;
  for (ULONG i = 0; i < chars; ++i) {
    // Trailing zeros are already off the count, so a zero found here sits inside the text. It
    // would end the string early for a reader that stops at the first terminator, and is refused.
    if (text[i] == 0) return STATUS_INVALID_PARAMETER;
  }
  // The size is in bytes and the terminator counts: 10 characters need 22 bytes, so a 20-byte
  // destination refuses them.
  if ((chars + 1) * sizeof(WCHAR) > target->size) return STATUS_INVALID_PARAMETER;
  std::memcpy(out, text, chars * sizeof(WCHAR));
  out[chars] = 0;
  return STATUS_SUCCESS;
}

namespace {

NTSTATUS CheckLogLevel(PWSTR, ULONG type, PVOID data, ULONG length, PVOID, PVOID entry) {
  // A value of another type or length is passed over with success. The caller's level then stays
  // 0, which it takes as "not set".
  if (type == REG_DWORD && length == sizeof(ULONG)) std::memcpy(entry, data, sizeof(ULONG));
  return STATUS_SUCCESS;
}

}  // namespace

// Elements past the listed ones are zero. The board constants copy as many bytes as the context's
// lineDefault holds, so that field must not outgrow this array.
const UCHAR KlLineDefaultImage[128] = {
    0x26, 0x32, 0x00, 0xC8, 0x00, 0x70, 0x17, 0x14, 0x00, 0x06, 0x00, 0x04, 0x00, 0x64, 0x00,
    0x05, 0x00, 0x32, 0x00, 0x03, 0x00, 0x05, 0x00, 0x50, 0x00, 0x04, 0x00, 0x00, 0x00, 0x0A,
    0x02, 0x02, 0x19, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x32, 0x00, 0x00,
};

// Produces the service path, the board key with its decimal number and the parameters key: for
// board 2, the service path followed by \zrpci2\Parameters. On success the context owns the pool
// buffer until KlCfg_FreeParamPath.
NTSTATUS KlCfg_BuildParamPath(PKL_CONFIG_INFO ctx, PCUNICODE_STRING registryPath) {
  if (ctx->boardNumber >= KL_MAX_BOARDS) return STATUS_INVALID_PARAMETER;
  if (!registryPath || !registryPath->Buffer) return STATUS_INVALID_PARAMETER;
  // A path from an earlier call is released first, so building again does not leak it. From here
  // on a failure leaves the context without a path.
  KlCfg_FreeParamPath(ctx);
  // The 40 bytes cover the 12 of the board prefix and up to 16 of digits; the size of the last key
  // includes its terminator. A service path of 100 bytes gives 100 + 40 + 24 = 164.
  const ULONG bytes = ULONG(registryPath->Length) + 40 + sizeof(kParametersKey);
  // MaximumLength is a USHORT, and a larger size would be cut when stored there.
  if (bytes > 0xFFFF) return STATUS_INVALID_PARAMETER;
  PWCHAR buffer = (PWCHAR)ExAllocatePoolWithTag(PagedPool, bytes, kPathTag);
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  // The queries pass the buffer as a plain terminated string, not as a counted one. Zeroing it all
  // guarantees the terminator after whatever the appends write.
  std::memset(buffer, 0, bytes);
  UNICODE_STRING& path = ctx->uniParamPath;
  path.Buffer = buffer;
  path.Length = 0;
  path.MaximumLength = USHORT(bytes);
  WCHAR digits[8] = {};
  UNICODE_STRING number = {0, sizeof(digits), digits};
  RtlIntegerToUnicodeString(ctx->boardNumber, 10, &number);
  RtlAppendUnicodeStringToString(&path, registryPath);
  RtlAppendUnicodeToString(&path, kBoardKeyPrefix);
  RtlAppendUnicodeStringToString(&path, &number);
  RtlAppendUnicodeToString(&path, kParametersKey);
  return STATUS_SUCCESS;
}

VOID KlCfg_FreeParamPath(PKL_CONFIG_INFO ctx) {
  if (ctx->uniParamPath.Buffer) ExFreePoolWithTag(ctx->uniParamPath.Buffer, kPathTag);
  // Clearing the pointer makes a second call harmless and tells the queries and KlLoadConfigInfo
  // that no path exists.
  ctx->uniParamPath.Buffer = NULL;
  ctx->uniParamPath.Length = ctx->uniParamPath.MaximumLength = 0;
}

NTSTATUS KlCfg_QueryBinaryValue(PKL_CONFIG_INFO ctx, PCWSTR valueName, PVOID destination, ULONG size) {
  if (!ctx->uniParamPath.Buffer) return STATUS_OBJECT_NAME_NOT_FOUND;
  QueryTarget target = {destination, size};
  // The zeroed second entry ends the table; without it the query would run on past the array.
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].QueryRoutine = KlCfg_CopyBinaryValue;
  // REQUIRED turns an absent value into a failure, so callers can tell it from one that was read.
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND;
  table[0].Name = const_cast<PWSTR>(valueName);
  table[0].EntryContext = &target;
  return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, ctx->uniParamPath.Buffer, table, NULL, NULL);
}

NTSTATUS KlCfg_QueryStringValue(PKL_CONFIG_INFO ctx, PCWSTR valueName, PWCHAR destination, ULONG size) {
  if (!ctx->uniParamPath.Buffer) return STATUS_OBJECT_NAME_NOT_FOUND;
  QueryTarget target = {destination, size};
  // Two entries name the same value and the third, zeroed, ends the table. A failure from the type
  // check stops the query before anything is copied.
  RTL_QUERY_REGISTRY_TABLE table[3] = {};
  // The stored type first (a list of strings is no path), then the value
  // with its environment references expanded.
  table[0].QueryRoutine = CheckStringType;
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND;
  table[0].Name = const_cast<PWSTR>(valueName);
  table[1].QueryRoutine = KlCfg_CopyStringValue;
  table[1].Flags = RTL_QUERY_REGISTRY_REQUIRED;
  table[1].Name = const_cast<PWSTR>(valueName);
  table[1].EntryContext = &target;
  return RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, ctx->uniParamPath.Buffer, table, NULL, NULL);
}

// Falls back to defaultLevel when the value is absent, of the wrong type or 0. Larger values are
// capped, so 70000 gives 65535 and not the 4464 that a plain cast would leave.
USHORT KLQueryRegLoggingLevel(USHORT defaultLevel) {
  ULONG level = 0;
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  table[0].QueryRoutine = CheckLogLevel;
  table[0].Flags = RTL_QUERY_REGISTRY_REQUIRED | RTL_QUERY_REGISTRY_NOEXPAND;
  table[0].Name = const_cast<PWSTR>(kLogLevelValue);
  table[0].EntryContext = &level;
  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kSoftwareKey, table, NULL, NULL);
  if (!NT_SUCCESS(status) || level == 0) return defaultLevel;
  return level > 0xFFFF ? USHORT(0xFFFF) : USHORT(level);
}

VOID KlCfg_SetBoardConstants(PKL_CONFIG_INFO ctx) {
  ctx->logLevel = KLQueryRegLoggingLevel(1);
  std::memset(ctx->productName, 0, sizeof ctx->productName);
  // The array's size includes the terminator, as it does for the digit map below, so both fields
  // must hold the text plus one byte.
  std::memcpy(ctx->productName, kProductName, sizeof kProductName);
  std::memcpy(ctx->digitMap, kDigitMap, sizeof kDigitMap);
  // Entry i has just bit i set: 1, 2, 4 and so on up to 128.
  for (ULONG i = 0; i < 8; ++i) ctx->bitMasks[i] = UCHAR(1u << i);
  std::memcpy(ctx->lineDefault, KlLineDefaultImage, sizeof ctx->lineDefault);
}

// The constants are set even if a later step fails. The registry reads stop at the first failure,
// and what was read before it stays in the context.
NTSTATUS KlLoadConfigInfo(PKL_CONFIG_INFO ctx, PCUNICODE_STRING registryPath) {
  ctx->version = 0x202;
  KlCfg_SetBoardConstants(ctx);

  NTSTATUS status = STATUS_SUCCESS;
  // An existing path is kept and registryPath is then not looked at, so a repeated load reads the
  // same key.
  if (!ctx->uniParamPath.Buffer) {
    status = KlCfg_BuildParamPath(ctx, registryPath);
    if (!NT_SUCCESS(status)) return status;
  }
  status = KlCfg_QueryBinaryValue(ctx, KL_VALUE_HARDW, &ctx->hardwParams, sizeof ctx->hardwParams);
  if (!NT_SUCCESS(status)) return status;
  status = KlCfg_QueryStringValue(ctx, KL_VALUE_DOWNLOADFILE, ctx->firmwareFile, sizeof ctx->firmwareFile);
  if (!NT_SUCCESS(status)) return status;
  return KlCfg_QueryStringValue(ctx, KL_VALUE_ADDITIONALFILE, ctx->additionalFile, sizeof ctx->additionalFile);
}

// Gives each setting a starting value before the registry may replace it. Fields not assigned here
// stay 0 from the clearing, and the general parameters are cleared with them, so a short registry
// value is followed by zeros.
VOID KlCfg_SetDefaults(PKL_CONFIG_INFO ctx) {
  KL_CFG_VALUES& c = ctx->cfg;
  std::memset(&c, 0, sizeof c);
  std::memset(ctx->generalParams, 0, sizeof ctx->generalParams);
  ctx->defaultFormat = kDefaultFormat;
  ctx->defaultFormat2 = kDefaultFormat;
  ctx->playMonitoring = 0xFFFF;
  ctx->dialWaitSwitch = 1;
  ctx->trimOptions = 7;
  ctx->switchOffset = 0;
  c.compandSelector = 1;
  c.mediaParam = 255;
  c.ringCount = 2;
  c.genWord0 = USHORT(KlCfg_LineByte(ctx, 29) * 10);
  c.genWord1 = USHORT(KlCfg_LineWord(ctx, 15) * 10);
  // Line values are scaled by 10 or 100 and cut to 16 bits: 20 times 100 is stored as 2000, while
  // a word above 655 would wrap at this factor.
  c.ringOnTime = USHORT(KlCfg_LineWord(ctx, 19) * 100);
  c.ringOffTime = USHORT(KlCfg_LineWord(ctx, 21) * 100);
  c.pulseOn = USHORT(KlCfg_LineWord(ctx, 11) * 10);
  c.pulseOff = USHORT(KlCfg_LineWord(ctx, 9) * 10);
  c.defCpmMode = 1;
  c.winkDelay = 150;
  c.winkTime = 150;
  c.offhookDelay = USHORT(KlCfg_LineWord(ctx, 17) * 10);
  c.ringTrigger = -1;
  c.cpmStartDelay = 200;
  c.cpmTimeout = 4;
  c.maxSigTime = 650;
  c.maxSilTime = 4000;
  c.actThreshHi = 148;
  c.actThreshLo = 100;
  c.actMinSilence = USHORT(KlCfg_LineWord(ctx, 25) * 10);
  // Both limits start equal; the two halves of general dword 41 can later set them apart.
  c.actMinNoise = c.actMinSilence;
  c.dtmfWord0 = 50;
}

// Most dwords replace a setting just when they are nonzero. Dwords 0 to 5, 20 and 21 are applied
// whatever they hold, so a zero there does overwrite the default.
VOID KlCfg_ApplyGeneralParams(PKL_CONFIG_INFO ctx) {
  const ULONG* d = ctx->generalParams;
  KL_CFG_VALUES& c = ctx->cfg;
  auto word = [](ULONG v) { return USHORT(v & 0xFFFF); };
  auto byte = [](ULONG v) { return UCHAR(v & 0xFF); };

  // An index past the table falls back to the default format: 3 selects 16, while 12 or more gives
  // 2048.
  ctx->defaultFormat = d[0] < 12 ? kFormatTable[d[0]] : kDefaultFormat;
  ctx->defaultFormat2 = d[1] < 12 ? kFormatTable[d[1]] : kDefaultFormat;
  c.compandSelector = d[2] == 1 ? 2 : 1;
  c.codecGain1 = LONG(d[3]);
  c.codecGain2 = LONG(d[4]);
  c.codecByte = byte(d[5]);
  if (d[8]) c.mediaParam = word(d[8]);
  if (d[9]) c.ringCount = word(d[9]);
  if (d[10]) c.genWord0 = word(d[10]);
  if (d[11]) c.genWord1 = word(d[11]);
  if (d[12]) c.ringOnTime = word(d[12]);
  if (d[13]) c.ringOffTime = word(d[13]);
  if (d[14]) c.pulseOn = word(d[14]);
  if (d[15]) c.pulseOff = word(d[15]);
  // For byte fields the test is on the byte that would be stored, so 0x100 counts as zero and
  // keeps the default.
  if (byte(d[16])) c.defCpmMode = byte(d[16]);
  if (d[17]) ctx->playMonitoring = word(d[17]);
  if (byte(d[18])) c.loopDeglitch = byte(d[18]);
  ctx->dialWaitSwitch = word(d[20]);
  ctx->trimOptions = word(d[21]);
  if (d[22]) c.winkDelay = word(d[22]);
  if (d[23]) c.winkTime = word(d[23]);
  if (d[24]) c.offhookDelay = word(d[24]);
  if (byte(d[25])) c.ringTrigger = CHAR(byte(d[25]));
  if (byte(d[26])) c.lineByte = byte(d[26]);
  if (word(d[27])) {
    ctx->switchOffset = word(d[27]);
    // The copy is derived from the offset and must be recomputed with it. With a zero offset word
    // neither is touched.
    ctx->busRecord.slotCopy = USHORT(ctx->busRecord.firstSlot + ctx->switchOffset);
  }
  if (d[28]) c.loopDelay = word(d[28]);
  if (byte(d[29])) c.cpmStartDelay = byte(d[29]);
  if (byte(d[30])) c.cpmTimeout = byte(d[30]);
  if (d[31]) c.maxSigTime = word(d[31]);
  if (d[32]) c.maxSilTime = word(d[32]);
  if (byte(d[33])) c.cpmByte = byte(d[33]);
  if (byte(d[34])) c.dialByte = byte(d[34]);
  if (d[39]) c.actThreshHi = word(d[39]);
  if (d[40]) c.actThreshLo = word(d[40]);
  // One dword carries two limits, each applied on its own: 0x00C80064 sets the silence to 100 and
  // the noise to 200.
  if (word(d[41])) c.actMinSilence = word(d[41]);
  if (d[41] >> 16) c.actMinNoise = USHORT(d[41] >> 16);
  if (d[42]) c.dtmfWord0 = word(d[42]);
}

namespace {

// A tone record to every voice channel.
BOOLEAN SendToneRecord(PKL_CONFIG_INFO ctx, const UCHAR* record) {
  // The context's toneRecord is a single staging area that each record overwrites, so records have
  // to go out one after another.
  std::memcpy(ctx->toneRecord, record, KL_CPMTONE_BYTES);
  for (ULONG ch = 0; ch < ctx->channels; ++ch) {
    // Stops at the first refusal; channels before it already have the record.
    if (!KlCmd_HAPITBLSent(ctx, ch, hapi::HAPI_CPM_TONE_SET, hapi::kToneRecordWords, ctx->toneRecord)) return FALSE;
  }
  return TRUE;
}

}  // namespace

NTSTATUS KlCfg_ReadConfigParams(PKL_CONFIG_INFO ctx) {
  UCHAR cpmTones[KL_CPMTONE_RECORDS * KL_CPMTONE_BYTES] = {};
  NTSTATUS status = KlCfg_QueryBinaryValue(ctx, KL_VALUE_CPMTONE, cpmTones, sizeof cpmTones);
  // Without call-progress tones nothing is sent to the DSPs and the general parameters stay
  // unread.
  if (!NT_SUCCESS(status)) return status;

  ctx->cfg.cpmTonesLoaded = 1;
  const NTSTATUS lost = KlStatus(KLC_MALFUNCTION);
  // The reset has to come before the records, or it would wipe what they had set.
  if (!KlCmd_RegistersCmdSent(ctx, hapi::HAPI_CPM_TONE_RESET, 0, KL_CPMTONE_RECORDS)) return lost;
  for (ULONG i = 0; i < KL_CPMTONE_RECORDS; ++i) {
    if (!SendToneRecord(ctx, cpmTones + size_t(i) * KL_CPMTONE_BYTES)) return lost;
  }

  UCHAR usrTones[KL_USRTONE_RECORDS * KL_USRTONE_BYTES] = {};
  // User tones are optional: a failed query skips them and the general parameters are still read.
  if (NT_SUCCESS(KlCfg_QueryBinaryValue(ctx, KL_VALUE_USRTONE, usrTones, sizeof usrTones))) {
    for (ULONG i = 0; i < KL_USRTONE_RECORDS; ++i) {
      const UCHAR* record = usrTones + size_t(i) * KL_USRTONE_BYTES;
      const USHORT signalName = USHORT(record[2] | (record[3] << 8));
      if (signalName != 0) continue;
      if (!SendToneRecord(ctx, record)) return lost;
      for (ULONG ch = 0; ch < ctx->channels; ++ch) {
        KL_USRTONE_SLOT& slot = KlChn(ctx, ch)->usrTones[i];
        slot.toneId = signalName;
        for (ULONG k = 0; k < 3; ++k) slot.options[k] = record[KL_CPMTONE_BYTES + 2 * k];
      }
    }
  }

  // A shorter value leaves the dwords after it as system start set them.
  status = KlCfg_QueryBinaryValue(ctx, KL_VALUE_GENERAL, ctx->generalParams, sizeof ctx->generalParams);
  // The tones are already on the DSPs by now, so a failure here does not mean that nothing
  // changed.
  if (!NT_SUCCESS(status)) return status;
  KlCfg_ApplyGeneralParams(ctx);
  return STATUS_SUCCESS;
}

// Small numbers are table indexes and larger ones pass through as they are: 3 gives 440, 1000
// stays 1000.
USHORT CPMConvert(USHORT index) { return index < 12 ? kCpmFrequencies[index] : index; }
