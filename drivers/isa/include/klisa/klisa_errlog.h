// Event-log entries only the ISA driver writes: a failure text, and a pair
// of values (the board number + 1 and its EEPROM channel code) before it.
// Both are written whatever the LogLevel.
#pragma once

#include "klisa/klisa_context.h"

#define KLISA_EVT_TEXT 0x40040001u
#define KLISA_EVT_VALUE 0x40040002u
#define KLISA_EVT_DEVICE_FAILED 0xC0040004u
#define KLISA_EVT_CONFIG_FAILED 0xC0040007u
#define KLISA_EVT_CLAIM_FAILED 0xC0040008u
#define KLISA_EVT_DOWNLOAD_FAILED 0xC0040009u
#define KLISA_EVT_RESET_FAILED 0xC004000Au
#define KLISA_EVT_MEMORY_FAILED 0xC004000Bu
#define KLISA_EVT_START_FAILED 0xC004000Cu

// One UTF-16 insertion string at offset 48; a text whose entry would reach
// the maximum entry size is replaced by "entrySize >= ERROR_LOG_MAXIMUM_SIZE".
VOID KlErrorLogText(PKL_ISA_CONTEXT ctx, PCWSTR text);
// Unique-value field = value1, 4 bytes of dump data = value2.
VOID KlErrorLogValue(PKL_ISA_CONTEXT ctx, ULONG value1, ULONG value2);
