// Board configuration from the registry: the board's parameter key, the
// logging threshold, the configured defaults and the tone records loaded into
// the DSPs at system start.
#pragma once

#include "klcore/kl_records.h"

// Value names of the board's parameter key.
#define KL_VALUE_HARDW u"HARDW_PARAMS"
#define KL_VALUE_DOWNLOADFILE u"DOWNLOADFILE_PARAMS"
#define KL_VALUE_ADDITIONALFILE u"ADDITIONALFILE_PARAMS"
#define KL_VALUE_CPMTONE u"CPMTONE_PARAMS"
#define KL_VALUE_USRTONE u"USRTONE_PARAMS"
#define KL_VALUE_GENERAL u"GENERAL_PARAMS"

#define KL_CPMTONE_RECORDS 15
#define KL_CPMTONE_BYTES 40
#define KL_USRTONE_RECORDS 3
#define KL_USRTONE_BYTES 46
#define KL_GENERAL_BYTES (KL_GENERAL_DWORDS * 4)
#define KL_STRING_VALUE_BYTES 512  // a path value with its terminating 0
#define KL_USRTONE_FIRST_SLOT 15
#define KL_TONE_SLOT_EMPTY 255

// The 128-byte line-default block every board starts from.
extern const UCHAR KlLineDefaultImage[128];

// Builds ctx->uniParamPath, the board's parameter key: registryPath (the
// driver's service key) + "\zrpci<board number>\Parameters". Refuses board
// numbers of KL_MAX_BOARDS and above.
NTSTATUS KlCfg_BuildParamPath(PKL_CONFIG_INFO ctx, PCUNICODE_STRING registryPath);
VOID KlCfg_FreeParamPath(PKL_CONFIG_INFO ctx);

// The constants every board starts from: logging threshold, product name,
// digit map, bit masks and the line-default block.
VOID KlCfg_SetBoardConstants(PKL_CONFIG_INFO ctx);

// Board set-up: constants, logging threshold, the line-default block, then
// HARDW_PARAMS and the two file names. Builds the parameter path from
// registryPath when the board set-up has not. The first failure is returned.
NTSTATUS KlLoadConfigInfo(PKL_CONFIG_INFO ctx, PCUNICODE_STRING registryPath);

// One required value of the parameter key. Binary values must be REG_BINARY
// and are cut to size; strings must be REG_SZ or REG_EXPAND_SZ (expanded)
// and fit size bytes with their terminating 0.
NTSTATUS KlCfg_QueryBinaryValue(PKL_CONFIG_INFO ctx, PCWSTR valueName, PVOID destination, ULONG size);
NTSTATUS KlCfg_QueryStringValue(PKL_CONFIG_INFO ctx, PCWSTR valueName, PWCHAR destination, ULONG size);

// Query callbacks of the two; the entry context is their destination record.
NTSTATUS KlCfg_CopyBinaryValue(PWSTR valueName, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entry);
NTSTATUS KlCfg_CopyStringValue(PWSTR valueName, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entry);

// LogLevel (REG_DWORD) of the product's software key; a missing, mistyped or
// zero value gives defaultLevel.
USHORT KLQueryRegLoggingLevel(USHORT defaultLevel);

// The defaults that system start sets before the configuration is read.
VOID KlCfg_SetDefaults(PKL_CONFIG_INFO ctx);
// Applies ctx->generalParams over the defaults, in dword order.
VOID KlCfg_ApplyGeneralParams(PKL_CONFIG_INFO ctx);

// System start: loads the call-progress tones and the user tones into every
// voice channel and reads GENERAL_PARAMS. A failed query returns its status;
// a tone command the DSPs did not take returns the malfunction status (internal code 5).
NTSTATUS KlCfg_ReadConfigParams(PKL_CONFIG_INFO ctx);

// Frequency code of a tone record to Hz; other values are returned as they are.
USHORT CPMConvert(USHORT index);

// Line-default block fields (little-endian words at byte offsets).
inline UCHAR KlCfg_LineByte(const KL_CONFIG_INFO* ctx, ULONG offset) { return ctx->lineDefault[offset]; }
inline USHORT KlCfg_LineWord(const KL_CONFIG_INFO* ctx, ULONG offset) {
  return USHORT(ctx->lineDefault[offset] | (ctx->lineDefault[offset + 1] << 8));
}
