// The ISA driver's registry configuration: the hardware values of its one
// "Parameters" key read at driver entry, and the tone and detector tables
// built from PATTERN_PARAMS and MISC_PARAMS for the DSPs.
#pragma once

#include "klisa/klisa_context.h"

#define KL_VALUE_PATTERN u"PATTERN_PARAMS"
#define KL_VALUE_MISC u"MISC_PARAMS"

#define KLISA_TONE_RECORDS 15
#define KLISA_DSP_TONE_WORDS 20
#define KLISA_MISC_BYTES 56
#define KLISA_DETECTOR_WORDS 14
#define KLISA_DEFAULT_THRESHOLD 150
// Board 0's firmware from which GENERAL_PARAMS dwords 39 and 40 apply.
#define KLISA_ACTIVITY_FIRMWARE 0x502

#pragma pack(push, 1)
// One call-progress tone as PATTERN_PARAMS holds it (60 bytes).
typedef struct _KL_TONE_PARAMS {
  LONG signalName;
  LONG toneIndex;
  LONG freq1, freq2, freq3;  // frequency codes (CPMConvert)
  LONG cadence1Hi, cadence1Lo;
  LONG cadence2Hi, cadence2Lo;
  LONG cadence3Hi, cadence3Lo;
  LONG toleranceHi, toleranceLo;  // percent
  LONG cycles;
  LONG threshold;  // 0: 150
} KL_TONE_PARAMS;
static_assert(sizeof(KL_TONE_PARAMS) == 60);
#pragma pack(pop)

// ctx->core.uniParamPath: the service key path + "\Parameters", from
// non-paged pool; STATUS_INSUFFICIENT_RESOURCES when it cannot be had.
NTSTATUS KlIsaCfg_BuildParamPath(PKL_ISA_CONTEXT ctx, PCUNICODE_STRING servicePath);
VOID KlIsaCfg_FreeParamPath(PKL_ISA_CONTEXT ctx);

// Context defaults, LogLevel, HARDW_PARAMS, DOWNLOADFILE_PARAMS and
// ADDITIONALFILE_PARAMS (its failure ignored) from ctx->core.uniParamPath,
// then the walk of the board slots into board entries and bus records.
// A failed query returns its status; a configuration without a board
// STATUS_DEVICE_NOT_CONNECTED.
NTSTATUS KlLoadConfigInfo(PKL_ISA_CONTEXT ctx);

// System start's configuration: the call-progress tones of PATTERN_PARAMS
// and the user tones of USRTONE_PARAMS to every voice channel (the tone
// slots reset on every board first), the detector table of MISC_PARAMS when
// there is one, then GENERAL_PARAMS. A failed required query returns its
// status; a command the DSPs did not take the malfunction status (internal
// code 5).
NTSTATUS KlCfg_ReadConfigParams(PKL_ISA_CONTEXT ctx);

// The DSP record HAPI_CPM_TONE_SET carries for a tone; FALSE (record
// untouched) when the DSPs take no tone of its signal name.
BOOLEAN KlIsaCfg_ToneRecord(const KL_TONE_PARAMS* tone, USHORT record[KLISA_DSP_TONE_WORDS]);

// The call-progress detector table (HAPI_CPM_DETECTOR_SET) from MISC_PARAMS.
VOID KlIsaCfg_DetectorTable(const UCHAR misc[KLISA_MISC_BYTES], USHORT table[KLISA_DETECTOR_WORDS]);

// Applies ctx->core.generalParams as the engine does, with the ISA rules:
// dword 27 offsets every bus record's copied first slot, dwords 39 and 40
// apply only from firmware 0x502 on board 0 and then at least 200 and 100.
VOID KlIsaCfg_ApplyGeneralParams(PKL_ISA_CONTEXT ctx);
