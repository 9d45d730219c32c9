// Event-log entries of the drivers: start-up failures, and the informational
// and diagnostic entries the LogLevel setting lets through.
//
// LogLevel 1 writes no filtered entry. KlErrorLog writes an entry of level L
// when L >= LogLevel; the board-parameter and reset-failure entries are
// written at LogLevel 2 and 3 only. Filtered entries carry the board's log
// sequence counter, which each of them advances.
#pragma once

#include <nt/errorlog.h>

#include "klcore/kl_records.h"

// Entry codes.
#define KL_EVT_MISSING_PARAMETERS 0xC0040006u
#define KL_EVT_STARTED 0x40040040u
#define KL_EVT_UNLOADED 0x40040041u
#define KL_EVT_BOARD_PARAMS 0x40040042u
#define KL_EVT_RESET_FAILURE 0xC004000Au
#define KL_EVT_FIRMWARE_FILE 0xC004000Bu  // strings: the file, what is wrong with it
#define KL_STATUS_RESET_FAILURE ((NTSTATUS)0xC0000185L)

#define KL_RESET_FAILURE_BLOCK1 10
#define KL_RESET_FAILURE_BLOCK2 16

// Unfiltered entry with sequence number 0 for the driver object.
VOID KlErrorLoadingDriver(ULONG code, NTSTATUS finalStatus, PDRIVER_OBJECT driver);
// Filtered entry of the given level for the board's driver.
VOID KlErrorLog(PKL_CONFIG_INFO ctx, ULONG code, ULONG level, NTSTATUS finalStatus);
// The board's hardware and board words of its report (12 bytes of dump
// data).
VOID KLLogBoardParams(PKL_CONFIG_INFO ctx);
// A failed reset handshake: two values and up to two blocks (10 and 16
// bytes; NULL writes zero bytes) as 46 bytes of dump data.
VOID KLLogBoardResetFailure(PKL_CONFIG_INFO ctx, USHORT first, USHORT second, const UCHAR* block1, const UCHAR* block2);
// Trace hook of the memory and unload steps; the text goes nowhere.
VOID LogShutdown(const CHAR* text);
