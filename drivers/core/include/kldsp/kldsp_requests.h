// Request blocks of the drivers' control interface, byte-packed. Every block
// that addresses a channel begins with the 16-bit board-local channel number.
// Shared by the drivers and the board API library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kldsp/kldsp_events.h"

#pragma pack(push, 1)

// Termination and control block of the media requests (little-endian).
typedef struct _KLDSP_TERM_BLOCK {
  uint16_t reserved0;
  uint32_t BufAddress;    // set by the driver
  uint16_t MaxBytesHigh;  // byte limit, high word first; 0 = none
  uint16_t MaxBytesLow;
  uint16_t MaxTime;  // seconds; 0 = none
  uint8_t MaxDigits;
  uint8_t TermDigit;   // '@' = any digit
  uint8_t MaxSilence;  // seconds
  uint8_t CpmMode;     // 0 none, 1 monitoring, 2 call analysis
  uint32_t IndexList;  // set by the driver
  uint8_t StartControl;
  uint8_t ToneDuration;
  uint8_t TermControl;
  uint32_t FileIndex;
  uint8_t DigitMaskOn;
  uint8_t reserved28[12];
  uint16_t DigitMask;
  uint8_t DigitTime;    // seconds
  uint8_t MaxNoise;     // seconds
  uint32_t PreTrigger;  // milliseconds
  uint8_t reserved48[46];
  uint16_t TermMask;
} KLDSP_TERM_BLOCK, *PKLDSP_TERM_BLOCK;
static_assert(sizeof(KLDSP_TERM_BLOCK) == 96);
static_assert(offsetof(KLDSP_TERM_BLOCK, StartControl) == 20);
static_assert(offsetof(KLDSP_TERM_BLOCK, FileIndex) == 23);
static_assert(offsetof(KLDSP_TERM_BLOCK, DigitMask) == 40);
static_assert(offsetof(KLDSP_TERM_BLOCK, PreTrigger) == 44);
static_assert(offsetof(KLDSP_TERM_BLOCK, TermMask) == 94);

// CpmMode, and the call-progress mode a channel has in effect.
#define KLDSP_CPM_NONE 0
#define KLDSP_CPM_MONITOR 1
#define KLDSP_CPM_ANALYSIS 2

// StartControl bits.
#define KLDSP_START_BEEP 0x02            // a beep before the operation
#define KLDSP_START_AT_FIRST_DIGIT 0x04  // the digit time runs from the first digit
#define KLDSP_START_ON_VOICE 0x10        // an armed record starts on voice (ToneDuration reports)
#define KLDSP_START_ON_LOOP 0x20         // an armed record starts on loop current
#define KLDSP_START_AT_ONCE 0x40         // the DSP starts without waiting for the line

// TermControl bits.
#define KLDSP_TERM_ABANDON_LIST 0x01  // an index play whose entry fails ends there

// TermDigit: any digit ends the operation.
#define KLDSP_ANY_DIGIT '@'

// TermMask: the call-progress options (with CpmMode 1 its low byte only).
#define KLDSP_CPM_OPT_MONITOR_BITS 0x00FF
#define KLDSP_CPM_OPT_LOOP_DROP 0x0001  // a loop drop ends the operation; a connect on it ends analysis
#define KLDSP_CPM_OPT_RING 0x0002
#define KLDSP_CPM_OPT_SILENCE 0x0004
#define KLDSP_CPM_OPT_NOISE 0x0008
#define KLDSP_CPM_OPT_DIAL 0x0010
#define KLDSP_CPM_OPT_BUSY 0x0020
#define KLDSP_CPM_OPT_BUSY2 0x0100
#define KLDSP_CPM_OPT_CONNECT 0x0200  // connect results and fax
#define KLDSP_CPM_OPT_NO_ANSWER 0x0400
#define KLDSP_CPM_OPT_INTERCEPT 0x0800
// What a play's monitoring adds to its options (the play-monitoring word 1).
#define KLDSP_CPM_OPT_PLAY_MONITORING 0x1130

// The monitor mask's events (moniMask, KLSET_MONI).
#define KLDSP_MONI_BUSY 0x0001
#define KLDSP_MONI_BUSY_TRUNK 0x0002
#define KLDSP_MONI_DIAL 0x0004
#define KLDSP_MONI_RINGBACK 0x0020
#define KLDSP_MONI_DRINGBACK 0x0040
#define KLDSP_MONI_SIT 0x0080
#define KLDSP_MONI_FAX 0x0100
#define KLDSP_MONI_REVERSAL 0x0400

// Status block of a channel, returned by IOCTL_KLDSP_L_CHANSTAT after its
// channel word. 32-bit counts are two 16-bit words, high word first.
typedef struct _KLDSP_STATUS_BLOCK {
  uint16_t eventMask;
  uint8_t funcCode;
  uint8_t spare;
  uint8_t state;      // CHST_
  uint16_t lastTerm;  // event code of the last termination
  uint16_t bytesDoneHigh;
  uint16_t bytesDoneLow;
  uint8_t digitCount;
  uint16_t byteCount;
  uint8_t lineStatus;
  uint16_t statusWord;
  uint8_t digitEnable;
  uint8_t more[14];
} KLDSP_STATUS_BLOCK, *PKLDSP_STATUS_BLOCK;
static_assert(sizeof(KLDSP_STATUS_BLOCK) == 32);
static_assert(offsetof(KLDSP_STATUS_BLOCK, state) == 4);
static_assert(offsetof(KLDSP_STATUS_BLOCK, digitCount) == 11);
static_assert(offsetof(KLDSP_STATUS_BLOCK, lineStatus) == 14);

// funcCode: the kind of the running operation.
#define KLDSP_FUNC_NONE 0
#define KLDSP_FUNC_RECORD 1
#define KLDSP_FUNC_PLAY 2
#define KLDSP_FUNC_DIGITS 3
#define KLDSP_FUNC_OFFHOOK 4
#define KLDSP_FUNC_DIAL 5
#define KLDSP_FUNC_ONHOOK 6
#define KLDSP_FUNC_CPM 7
#define KLDSP_FUNC_WINK 9
#define KLDSP_FUNC_TONE 10

// eventMask: the line events queued.
#define KLDSP_EVENTS_LOOP_DROP 0x01
#define KLDSP_EVENTS_RINGS 0x02
#define KLDSP_EVENTS_LOOP_ON 0x40

// lineStatus bits.
#define KLDSP_LINE_LOOP_CURRENT 0x02
#define KLDSP_LINE_RINGBACK 0x04  // a ringback was heard
#define KLDSP_LINE_ON_HOOK 0x08
#define KLDSP_LINE_HOOK_KNOWN 0x10
#define KLDSP_LINE_LOOP_OFF 0x20
#define KLDSP_LINE_DIGIT 0x40  // a digit came since the digit queue's reset
#define KLDSP_LINE_SILENCE 0x80

typedef struct _KLDSP_CHANNEL_REQUEST {
  uint16_t channel;
} KLDSP_CHANNEL_REQUEST;
static_assert(sizeof(KLDSP_CHANNEL_REQUEST) == 2);

// The channel word goes in; the reply overlays the whole block from byte 0.
typedef struct _KLDSP_CHECK_REQUEST {
  uint16_t lineTime;  // 8 x the line-default word at byte 5
  uint16_t extraChannels;
  uint8_t boardChannels;
  uint8_t status;  // 0xFF board error, 1 started, else 0
  uint8_t channels;
  uint8_t one;
  uint8_t boardMode;  // 1 or 4
  uint8_t confGroups;
  uint8_t totalSlots;
  uint8_t firstOwnSlot;
  uint8_t busRecords;
  uint8_t firstBoardRecord;
  uint8_t unused;
} KLDSP_CHECK_REQUEST;
static_assert(sizeof(KLDSP_CHECK_REQUEST) == 15);

typedef struct _KLDSP_CHANSTAT_REQUEST {
  uint16_t channel;
  KLDSP_STATUS_BLOCK status;
} KLDSP_CHANSTAT_REQUEST;
static_assert(sizeof(KLDSP_CHANSTAT_REQUEST) == 34);

typedef struct _KLDSP_HOOK_REQUEST {
  uint16_t channel;
  uint16_t hookState;  // 1 on hook, 0 off hook
  KLDSP_TERM_BLOCK term;
} KLDSP_HOOK_REQUEST;
static_assert(sizeof(KLDSP_HOOK_REQUEST) == 100);

typedef struct _KLDSP_TERM_REQUEST {
  uint16_t channel;
  KLDSP_TERM_BLOCK term;
} KLDSP_TERM_REQUEST;
static_assert(sizeof(KLDSP_TERM_REQUEST) == 98);

typedef struct _KLDSP_BUFFER_REQUEST {
  uint16_t channel;
  KLDSP_TERM_BLOCK term;
  uint16_t vformat;
  uint32_t bufLen;
  uint8_t data[1];  // bufLen bytes
} KLDSP_BUFFER_REQUEST;
#define KLDSP_BUFFER_HEADER 104u
static_assert(offsetof(KLDSP_BUFFER_REQUEST, data) == KLDSP_BUFFER_HEADER);

#define KLDSP_FILENAME_CHARS 256
typedef struct _KLDSP_FILE_REQUEST {
  uint16_t channel;
  char16_t fileName[KLDSP_FILENAME_CHARS];
  KLDSP_TERM_BLOCK term;
  uint16_t fileType;
  uint16_t reserved;
  uint16_t vformat;
} KLDSP_FILE_REQUEST;
static_assert(sizeof(KLDSP_FILE_REQUEST) == 616);
static_assert(offsetof(KLDSP_FILE_REQUEST, fileType) == 610);

#define KLDSP_DIALSTRING_BYTES 128
typedef struct _KLDSP_DIAL_REQUEST {
  uint16_t channel;
  char dialString[KLDSP_DIALSTRING_BYTES];
  KLDSP_TERM_BLOCK term;
} KLDSP_DIAL_REQUEST;
static_assert(sizeof(KLDSP_DIAL_REQUEST) == 226);

// Index entry of an index play on one file (or on caller file handles).
typedef struct _KLDSP_INDEX_ENTRY {
  uint32_t PhraseOffset;  // 0xFFFFFFFF ends the list
  uint32_t PhraseLength;
  uint32_t fileHandle;
} KLDSP_INDEX_ENTRY;
static_assert(sizeof(KLDSP_INDEX_ENTRY) == 12);
#define KLDSP_INDEX_END 0xFFFFFFFFu

typedef struct _KLDSP_INDEX_REQUEST {
  uint16_t channel;
  uint16_t sil;  // file type
  uint16_t bandwidth;
  uint16_t vformat;
  uint32_t ProcessId;
  char16_t fileName[KLDSP_FILENAME_CHARS];
  KLDSP_TERM_BLOCK term;
  KLDSP_INDEX_ENTRY entries[1];
} KLDSP_INDEX_REQUEST;
#define KLDSP_INDEX_HEADER 620u
static_assert(offsetof(KLDSP_INDEX_REQUEST, fileName) == 12);
static_assert(offsetof(KLDSP_INDEX_REQUEST, term) == 524);
static_assert(offsetof(KLDSP_INDEX_REQUEST, entries) == KLDSP_INDEX_HEADER);

// Index entry naming its own file.
typedef struct _KLDSP_FILEINDEX_ENTRY {
  char16_t fileName[KLDSP_FILENAME_CHARS];
  uint32_t PhraseOffset;  // 0xFFFFFFFF ends the list
  uint32_t PhraseLength;
} KLDSP_FILEINDEX_ENTRY;
static_assert(sizeof(KLDSP_FILEINDEX_ENTRY) == 520);

typedef struct _KLDSP_FILEINDEX_REQUEST {
  uint16_t channel;
  uint16_t vformat;
  KLDSP_TERM_BLOCK term;
  KLDSP_FILEINDEX_ENTRY entries[1];
} KLDSP_FILEINDEX_REQUEST;
#define KLDSP_FILEINDEX_HEADER 100u
static_assert(offsetof(KLDSP_FILEINDEX_REQUEST, entries) == KLDSP_FILEINDEX_HEADER);

typedef struct _KLDSP_PLAYF_REQUEST {
  uint16_t channel;
  uint32_t fileHandle;  // a handle of the caller's process
  uint16_t vformat;
  KLDSP_TERM_BLOCK term;
  uint32_t reserved;
} KLDSP_PLAYF_REQUEST;
static_assert(sizeof(KLDSP_PLAYF_REQUEST) == 108);

typedef struct _KLDSP_EVENT_REQUEST {
  uint16_t channel;
  uint16_t action;  // 1 take, 2 queue a user event, 3 flush
  KLDSP_QUEUE_EVENT event;
} KLDSP_EVENT_REQUEST;
static_assert(sizeof(KLDSP_EVENT_REQUEST) == 28);

typedef struct _KLDSP_GEVENT_REQUEST {
  uint16_t channel;
  uint16_t action;   // 1 take, 3 flush, 4 global mode on, 5 off
  uint32_t timeout;  // ms; 0xFFFFFFFF = no limit
  KLDSP_QUEUE_EVENT event;
} KLDSP_GEVENT_REQUEST;
static_assert(sizeof(KLDSP_GEVENT_REQUEST) == 32);

#define KLDSP_EVENT_TAKE 1
#define KLDSP_EVENT_USER 2
#define KLDSP_EVENT_FLUSH 3
#define KLDSP_GEVENT_ON 4
#define KLDSP_GEVENT_OFF 5
#define KLDSP_WAIT_FOREVER 0xFFFFFFFFu

typedef struct _KLDSP_SET_EVENTS_REQUEST {
  uint16_t channel;
  uint16_t eventMask;
  uint16_t numRings;
} KLDSP_SET_EVENTS_REQUEST;
static_assert(sizeof(KLDSP_SET_EVENTS_REQUEST) == 6);

typedef struct _KLDSP_DIGIT_REQUEST {
  uint16_t channel;
  uint8_t digit;
} KLDSP_DIGIT_REQUEST;
static_assert(sizeof(KLDSP_DIGIT_REQUEST) == 3);

typedef struct _KLDSP_DIGIT_CONTROL_REQUEST {
  uint16_t channel;
  uint8_t dtmfEnableMask;
  uint8_t reserved;
  uint16_t queueControl;  // bit 0 also empties the digit queue
} KLDSP_DIGIT_CONTROL_REQUEST;
static_assert(sizeof(KLDSP_DIGIT_CONTROL_REQUEST) == 6);

typedef struct _KLDSP_CALLRESULT_REQUEST {
  uint16_t channel;
  uint8_t result[32];
} KLDSP_CALLRESULT_REQUEST;
static_assert(sizeof(KLDSP_CALLRESULT_REQUEST) == 34);

typedef struct _KLDSP_VERSION_REQUEST {
  uint16_t word[3];
} KLDSP_VERSION_REQUEST;
static_assert(sizeof(KLDSP_VERSION_REQUEST) == 6);

typedef struct _KLDSP_SET_PAR_REQUEST {
  uint16_t channel;
  uint16_t id;
  uint16_t value;
} KLDSP_SET_PAR_REQUEST;
static_assert(sizeof(KLDSP_SET_PAR_REQUEST) == 6);

typedef struct _KLDSP_SET_REQUEST {
  uint16_t channel;
  uint16_t action;  // KLSET_
  uint8_t data[1];
} KLDSP_SET_REQUEST;
#define KLDSP_SET_HEADER 4u

// Route sub-functions (KLSET_SETROUTE, KLSET_RESETROUTE, KLSET_MVIPSWITCH).
typedef struct _KLDSP_SET_ROUTE_REQUEST {
  uint16_t channel;
  uint16_t action;
  uint16_t slot;
  uint8_t mode;
} KLDSP_SET_ROUTE_REQUEST;
static_assert(sizeof(KLDSP_SET_ROUTE_REQUEST) == 7);

typedef struct _KLDSP_SETFIELD_REQUEST {
  uint16_t channel;
  uint16_t selector;
  uint16_t operand1;
  uint16_t operand2;
} KLDSP_SETFIELD_REQUEST;
static_assert(sizeof(KLDSP_SETFIELD_REQUEST) == 8);

typedef struct _KLDSP_MUX_BOARD_REQUEST {
  uint8_t totalBoards;
  uint8_t boardNumber;
} KLDSP_MUX_BOARD_REQUEST;
static_assert(sizeof(KLDSP_MUX_BOARD_REQUEST) == 2);

typedef struct _KLDSP_JOIN_REQUEST {
  uint16_t channelOne;
  uint16_t channelTwo;
} KLDSP_JOIN_REQUEST;
static_assert(sizeof(KLDSP_JOIN_REQUEST) == 4);

typedef struct _KLDSP_NODE_REQUEST {
  uint16_t boardNumber;  // not read
  uint16_t x;
  uint16_t y;
} KLDSP_NODE_REQUEST;
static_assert(sizeof(KLDSP_NODE_REQUEST) == 6);

typedef struct _KLDSP_SERIAL_REQUEST {
  uint16_t board;  // not read
  uint8_t serialNumber[8];
} KLDSP_SERIAL_REQUEST;
static_assert(sizeof(KLDSP_SERIAL_REQUEST) == 10);

typedef struct _KLDSP_BOARDINFO_REQUEST {
  uint16_t board;    // not read
  uint16_t info[8];  // the board information block
  uint32_t zero1;
  uint32_t zero2;
  uint8_t untouched[4];
  uint32_t one;
} KLDSP_BOARDINFO_REQUEST;
static_assert(sizeof(KLDSP_BOARDINFO_REQUEST) == 34);

typedef struct _KLDSP_XBOARDINFO_REQUEST {
  uint16_t board;      // not read
  uint16_t hardware1;  // board report word 11
  uint16_t hardware2;  // board report word 10
  uint8_t untouched6[4];
  uint16_t pciSlot;
  uint16_t pciBus;
  uint8_t untouched14[2];
} KLDSP_XBOARDINFO_REQUEST;
static_assert(sizeof(KLDSP_XBOARDINFO_REQUEST) == 16);

#define KLDSP_OEM_TEXT_BYTES 33
typedef struct _KLDSP_OEM_REQUEST {
  uint16_t board;  // not read
  char text[KLDSP_OEM_TEXT_BYTES];
} KLDSP_OEM_REQUEST;
static_assert(sizeof(KLDSP_OEM_REQUEST) == 35);

typedef struct _KLDSP_MUX_REQUEST {
  uint16_t action;  // 32 open .. 38 unhold
  uint16_t group;
  uint16_t operand1;
  uint16_t reserved;
  uint16_t operand2;
} KLDSP_MUX_REQUEST;
static_assert(sizeof(KLDSP_MUX_REQUEST) == 10);

#define KLDSP_MUX_OPEN 32
#define KLDSP_MUX_CLOSE 33
#define KLDSP_MUX_RESET 34
#define KLDSP_MUX_ENTER 35
#define KLDSP_MUX_LEAVE 36
#define KLDSP_MUX_HOLD 37
#define KLDSP_MUX_UNHOLD 38

typedef struct _KLDSP_MUX_STATUS_REQUEST {
  uint16_t group;
  uint8_t status[16];
} KLDSP_MUX_STATUS_REQUEST;
static_assert(sizeof(KLDSP_MUX_STATUS_REQUEST) == 18);

// A conference group's members slot by slot (ISA driver).
#define KLDSP_MUX_ARRAY_SET 39
#define KLDSP_MUX_ARRAY_GET 40
#define KLDSP_MUX_ARRAY_SLOTS 256
typedef struct _KLDSP_MUX_ARRAY_REQUEST {
  uint16_t action;  // KLDSP_MUX_ARRAY_SET or KLDSP_MUX_ARRAY_GET
  uint16_t group;
  // Set: the hold word (1 off hold, 2 on hold), then per bus slot 1-3 or 5-7
  // enter with that direction, 8 leave, others nothing. Get: the group's
  // state word, then per bus slot bit 0 talking, bit 1 listening.
  uint16_t words[1 + KLDSP_MUX_ARRAY_SLOTS];
} KLDSP_MUX_ARRAY_REQUEST;
static_assert(sizeof(KLDSP_MUX_ARRAY_REQUEST) == 518);

// A connect or disconnect of the board's switch (ISA driver).
typedef struct _KLDSP_SWITCH_CMD_REQUEST {
  uint32_t zero;     // must be 0
  uint16_t channel;  // 1-based
  uint16_t unused6;
  uint32_t operation;  // 2 or 3
  uint16_t operand;    // the command's first operand
  uint16_t unused14;
  uint16_t selector;    // 0 connect, other disconnect
  uint8_t operandHigh;  // the high byte of its second operand
} KLDSP_SWITCH_CMD_REQUEST;
static_assert(sizeof(KLDSP_SWITCH_CMD_REQUEST) == 19);

typedef struct _KLDSP_STOPCH_REQUEST {
  uint16_t channel;
  uint16_t mode;  // KLDSP_STOPCH_ bits
} KLDSP_STOPCH_REQUEST;
static_assert(sizeof(KLDSP_STOPCH_REQUEST) == 4);
#define KLDSP_STOPCH_CANCEL 0x02  // cancel the channel's requests too
#define KLDSP_STOPCH_ONHOOK 0x08  // stop at once and go on hook

typedef struct _KLDSP_STREAM_REQUEST {
  uint16_t channel;
  uint8_t direction;  // 1 play, 2 record
  uint8_t startOption;
  uint16_t length;  // length word or flag word
  uint16_t format;
  uint32_t operand1;  // time-out in ms for the data requests
  uint32_t operand2;  // data length for the data requests
} KLDSP_STREAM_REQUEST;
static_assert(sizeof(KLDSP_STREAM_REQUEST) == 16);
#define KLDSP_STREAM_HEADER 16u

typedef struct _ZRQL_TONE_PARAMS {
  uint16_t cadence1On;
  uint16_t cadence1Off;
  uint16_t cadence2On;
  uint16_t cadence2Off;
  uint16_t frequency1;
  uint16_t frequency2;
  uint16_t volume;
  uint16_t cycles;
} ZRQL_TONE_PARAMS;
static_assert(sizeof(ZRQL_TONE_PARAMS) == 16);
#define ZRQL_TONE_COUNT 9

typedef struct _ZRQL_TONE_REQUEST {
  uint16_t channel;
  uint16_t toneId;  // 0 .. 8
} ZRQL_TONE_REQUEST;
static_assert(sizeof(ZRQL_TONE_REQUEST) == 4);

typedef struct _ZRQL_TONE_PARAMS_REQUEST {
  uint16_t reserved;
  uint16_t toneId;
  ZRQL_TONE_PARAMS params;
} ZRQL_TONE_PARAMS_REQUEST;
static_assert(sizeof(ZRQL_TONE_PARAMS_REQUEST) == 20);

typedef struct _ZRQL_CONTROL_REQUEST {
  uint16_t channel;
  uint16_t parameter;  // 4 not available, 5 line type
  uint16_t value;
  uint16_t result;
  uint16_t reserved;
} ZRQL_CONTROL_REQUEST;
static_assert(sizeof(ZRQL_CONTROL_REQUEST) == 10);
#define ZRQL_CONTROL_LINETYPE 5

typedef struct _KLDSP_CHANENABLE_REQUEST {
  uint16_t channel;
  uint16_t value;
} KLDSP_CHANENABLE_REQUEST;
static_assert(sizeof(KLDSP_CHANENABLE_REQUEST) == 4);

typedef struct _KLDSP_SUBTYPE_REQUEST {
  uint16_t channel;
  uint16_t subtype;
} KLDSP_SUBTYPE_REQUEST;
static_assert(sizeof(KLDSP_SUBTYPE_REQUEST) == 4);

typedef struct _KLDSP_UTONE_MODE_REQUEST {
  uint16_t channel;
  uint16_t toneId;
  uint8_t mode;
  uint8_t enable;
} KLDSP_UTONE_MODE_REQUEST;
static_assert(sizeof(KLDSP_UTONE_MODE_REQUEST) == 6);

#pragma pack(pop)
