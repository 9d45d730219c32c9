// The mailbox state of a board and the board-access operations beneath it.
// Each board family gives the mailbox one table of operations: the PCI layer
// reaches a DSP through its memory windows, the ISA driver through port I/O.
// Word indexes are relative to the DSP's own memory (0 .. 8191). The DSP
// selector holds the DSP, 1 or 2, in its low byte (any other value there
// selects DSP 2); a family that serves several DSP pairs through one context
// (the ISA driver: board and port unit) names the pair in the bits above,
// which the mailbox passes through unchanged.
#pragma once

#include <nt/ntddk.h>

struct _KL_CONFIG_INFO;

// Where a channel record lives, for a family that serves several boards
// through one context.
typedef struct _KL_CHANNEL_SITE {
  USHORT board;         // the board the record belongs to
  USHORT boardChannel;  // its channel on the board; the board-level channel: the board's channel count
  USHORT pairChannel;   // its channel within its DSP pair (board channels 8-15 of a second pair: 0-7)
  USHORT local;         // DSP-local channel
  USHORT dsp;           // DSP selector of the mailbox (pair bits included)
  USHORT options[2];    // the board's option words 0 and 1
  USHORT boardType;     // the type code the board reported
  USHORT position;      // the DSP pair (port unit) on the board: 0, or 1 for board channels 8-15
} KL_CHANNEL_SITE, *PKL_CHANNEL_SITE;

// A board of a context: its channel records and its record on the bus.
typedef struct _KL_BOARD_LAYOUT {
  USHORT firstChannel;       // the channel record of board channel 0
  USHORT channels;           // its voice channels
  USHORT boardLevelChannel;  // the board channel number of its board-level channel
  USHORT boardLevelRecord;   // the board-level channel's record
  USHORT busRecord;          // the board's bus record
} KL_BOARD_LAYOUT, *PKL_BOARD_LAYOUT;

#define KL_DSP_NUMBER(selector) ((selector)&0xFFu)
#define KL_DSP_PAIR(selector) ((selector) & ~0xFFu)

typedef struct _KL_BOARD_ACCESS {
  USHORT (*readWord)(struct _KL_CONFIG_INFO* ctx, ULONG dsp, ULONG index);
  VOID (*writeWord)(struct _KL_CONFIG_INFO* ctx, ULONG dsp, ULONG index, USHORT value);
  // Burst transfers of count words from index on.
  VOID (*writeWords)(struct _KL_CONFIG_INFO* ctx, ULONG dsp, ULONG index, const USHORT* data, ULONG count);
  VOID (*readWords)(struct _KL_CONFIG_INFO* ctx, ULONG dsp, ULONG index, PUSHORT destination, ULONG count);
  // The 5-word command and message mailboxes.
  VOID (*writeCommand)(struct _KL_CONFIG_INFO* ctx, ULONG dsp, const USHORT words[5]);
  VOID (*readMessage)(struct _KL_CONFIG_INFO* ctx, ULONG dsp, USHORT words[5]);
  // Command flag: TRUE while a command waits for the DSP; set posts one,
  // clear withdraws it.
  BOOLEAN (*commandPending)(struct _KL_CONFIG_INFO* ctx, ULONG dsp);
  VOID (*setCommandFlag)(struct _KL_CONFIG_INFO* ctx, ULONG dsp);
  VOID (*clearCommandFlag)(struct _KL_CONFIG_INFO* ctx, ULONG dsp);
  // Message flag: TRUE while a message waits for the host.
  BOOLEAN (*messagePending)(struct _KL_CONFIG_INFO* ctx, ULONG dsp);
  VOID (*acknowledgeMessage)(struct _KL_CONFIG_INFO* ctx, ULONG dsp);
  // Unmasks (TRUE) or masks the board interrupt.
  VOID (*setBoardInterrupt)(struct _KL_CONFIG_INFO* ctx, BOOLEAN enabled);
  // The channel a DSP-local channel of the selected DSP stands for; FALSE
  // when it names none. NULL: the mapping of a single PCI board.
  BOOLEAN (*boardChannelOf)(struct _KL_CONFIG_INFO* ctx, ULONG dsp, USHORT localChannel, PULONG channel);
  // The reverse: where a channel record lives; FALSE when no board has it.
  // NULL: the mapping of a single PCI board. A family that sets it has its
  // broadcasts sent channel by channel, each to the DSP that serves it.
  BOOLEAN (*channelSite)(struct _KL_CONFIG_INFO* ctx, ULONG channel, PKL_CHANNEL_SITE site);
  // The boards of the context by number, FALSE past the last; and the bus
  // record and its slot (or, from the total bus slots on, the board-level
  // channel of the board) that a switching number stands for. NULL: the one
  // board of a PCI context.
  BOOLEAN (*boardLayout)(struct _KL_CONFIG_INFO* ctx, ULONG board, PKL_BOARD_LAYOUT layout);
  BOOLEAN (*switchMember)(struct _KL_CONFIG_INFO* ctx, ULONG number, PUSHORT busRecord, PUSHORT slot);
  // One pass of the family's deferred routine without its end (the board
  // interrupt is left as it is): takes the hold, then at most one message of
  // each DSP named in `dsps` whose message flag is up, dispatched and
  // acknowledged. Bit i names the family's DSP i (the PCI boards: DSP 1 and
  // 2; the ISA boards: board x 4 + unit x 2 + DSP - 1); KL_HW_EVERY_DSP
  // names them all. Returns the DSPs a message was taken from. NULL: the
  // board's messages come through its interrupt only.
  ULONGLONG (*serveMessages)(struct _KL_CONFIG_INFO* ctx, ULONGLONG dsps);
} KL_BOARD_ACCESS, *PKL_BOARD_ACCESS;

#define KL_HW_EVERY_DSP (~0ull)

// Per board, beside the hardware and ISR locks of the board context.
typedef struct _KL_MAILBOX {
  const KL_BOARD_ACCESS* access;     // set by the board set-up before any command
  volatile UCHAR interruptsEnabled;  // the board interrupt may be unmasked
  KSEMAPHORE readGate;               // one register read of the board at a time
  volatile USHORT awaitedCode;       // reply the running register read waits for; 0 none
  volatile USHORT awaitedChannel;    // its board channel
  ULONG pacingOffset;                // board-access: the next register a burst write reads back
  // Message polling (kl_hw.h), under the hardware lock: a scheduler takes
  // the board's messages while it is busy; the board interrupt stays masked
  // while `polled` is set; the tick count of the last message so taken.
  volatile UCHAR poller;
  volatile UCHAR polled;
  ULONGLONG lastPolledMessage;
} KL_MAILBOX, *PKL_MAILBOX;
