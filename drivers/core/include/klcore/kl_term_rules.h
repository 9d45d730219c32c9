// The termination rules as functions of the channel state alone: the time
// and digit conditions of a running operation, and what a DSP line, tone or
// activity message means for it. No command is sent and no event queued
// here; the callers do what the results say.
#pragma once

#include "klcore/kl_records.h"

// Call-progress results (cpm_term, sub_term and the value of EVT_CPM_STOP).
#define KL_CPM_RING 2
#define KL_CPM_BUSY 7
#define KL_CPM_NO_ANSWER 8
#define KL_CPM_NO_RINGBACK 9
#define KL_CPM_CONNECT 10
#define KL_CPM_INTERCEPT 11
#define KL_CPM_DIAL_WAIT 17
#define KL_CPM_CONNECT_FAX_TERM 18
#define KL_CPM_BUSY_NORMAL 129
#define KL_CPM_BUSY_TRUNK 130
#define KL_CPM_MON_SILENCE 134
#define KL_CPM_MON_NOISE 135
#define KL_CPM_MON_DIAL 136
#define KL_CPM_CONNECT_FAX 147
#define KL_CPM_CONNECT_MACHINE 149
#define KL_CPM_CONNECT_LOOP 151
#define KL_CPM_CONNECT_CADBRK 153

typedef struct _KL_TERM_INPUT {
  const KLDSP_TERM_BLOCK* term;
  const UCHAR* digits;  // the digit queue, first digit at index 0
  ULONG digitCount;
  ULONG digitScan;       // digits examined by earlier checks
  const CHAR* digitMap;  // 16 map characters of the digit mask bits
  ULONG elapsedMs;       // operation timer
  ULONG lastDigitMs;     // operation timer at the last digit
} KL_TERM_INPUT;

typedef struct _KL_TERM_RESULT {
  BOOLEAN fired;
  USHORT code;
  USHORT count;
  USHORT value;
  UCHAR digitScan;
} KL_TERM_RESULT;

// Time and digit conditions.
KL_TERM_RESULT KlTermRule_Conditions(const KL_TERM_INPUT& in);

// The call-progress option bits in effect for the channel's operation.
USHORT KlTermRule_CpmOptions(const KL_CHANNEL_EXT* ext, USHORT playMonitoring, BOOLEAN* analysis);

// What a message means for the channel's operation (KL_EVENT_RESULT's
// verdict, KlTerm_Event_TermCondition_Locked's result).
#define KL_TERM_VERDICT_NONE 0
#define KL_TERM_VERDICT_EVENT 1      // queue the event (code, value)
#define KL_TERM_VERDICT_TERMINATE 2  // end the operation with (code, value)

typedef struct _KL_EVENT_CONTEXT {
  UCHAR receiveOffHookSwitch;  // 0: a receive-off-hook tone is a loop drop
  UCHAR reversalIsLoopDrop;
  USHORT playMonitoring;
  BOOLEAN operationTimerRestart;
} KL_EVENT_CONTEXT;

typedef struct _KL_EVENT_RESULT {
  ULONG verdict;  // KL_TERM_VERDICT_*
  USHORT code;
  USHORT value;
  USHORT queueCode;          // a record-start event to queue as well, or 0
  BOOLEAN restartTimer;      // restart the operation timer
  BOOLEAN pendingOpCleared;  // the channel's awaited DSP completion arrived
} KL_EVENT_RESULT;

// A line, tone, activity or connect message; updates the channel's line
// and call-progress fields as the message says.
KL_EVENT_RESULT KlTermRule_Event(PKL_CHANNEL_EXT ext, const KL_EVENT_CONTEXT& ec, USHORT message, USHORT p1, USHORT p2);
