// The ISA driver's board context: the one device extension that serves
// every ISA board of the machine. It carries the channel engine's board
// configuration (`core`, first, so that the engine's routines take the
// context as their own) and the ISA fields: the configured board slots, the
// board entries and hardware records filled by the reset handshake, the bus
// records, the port claim, and the interrupt or poll timer.
#pragma once

#include <nt/ntddk.h>

#include <klcore/kl_records.h>

#define KLISA_BOARD_SLOTS 16
#define KLISA_MAX_BOARDS 16
#define KLISA_MAX_BUS_RECORDS 16
#define KLISA_MAX_BOARD_RECORDS 16
#define KLISA_MAX_UNITS 2
#define KLISA_UNIT_STRIDE 16
#define KLISA_EEPROM_WORDS 64
#define KLISA_VERSION 0x503

#pragma pack(push, 1)

// One device on the ISA bus and the TDM bus.
typedef struct _KL_ISA_BOARD_SLOT {
  UCHAR flags;  // 0 ends the list; see KlIsaSlotKind
  USHORT port;  // base I/O port of a board
} KL_ISA_BOARD_SLOT;
static_assert(sizeof(KL_ISA_BOARD_SLOT) == 3);

// HARDW_PARAMS as the ISA driver reads it (62 bytes).
typedef struct _KL_ISA_HARDW_PARAMS {
  UCHAR interruptInUse;  // 0: the messages are polled
  UCHAR irq;             // interrupt line, also programmed into the boards
  ULONG boardRecords;    // board-level channel records (0 -> 1, above 16 -> 16)
  ULONG ringBytes;       // data ring of each channel record
  ULONG eventCapacity;   // event queue records of each channel record
  KL_ISA_BOARD_SLOT slots[KLISA_BOARD_SLOTS];
} KL_ISA_HARDW_PARAMS;
static_assert(sizeof(KL_ISA_HARDW_PARAMS) == 62);
static_assert(offsetof(KL_ISA_HARDW_PARAMS, ringBytes) == offsetof(KL_HARDW_PARAMS, ringBytes));
static_assert(offsetof(KL_ISA_HARDW_PARAMS, eventCapacity) == offsetof(KL_HARDW_PARAMS, eventCapacity));

#pragma pack(pop)

// Slot flags.
#define KLISA_SLOT_FOREIGN 0x01          // low nibble 1: a foreign 8-slot bus device
#define KLISA_SLOT_BOARD_NO_NIBBLE 0x80  // a board although its low nibble is 0
#define KLISA_SLOT_START_2005 0x10       // system start sends 0x2005 (1, 1)
#define KLISA_SLOT_START_3006 0x20       // system start sends 0x3006 with parameter 1
#define KLISA_FOREIGN_SLOTS 8

typedef enum _KL_ISA_SLOT_KIND { KlIsaSlotEnd, KlIsaSlotForeign, KlIsaSlotBoard, KlIsaSlotSkipped } KL_ISA_SLOT_KIND;
inline KL_ISA_SLOT_KIND KlIsaSlotKind(UCHAR flags) {
  if (flags == 0) return KlIsaSlotEnd;
  const UCHAR nibble = flags & 0x0F;
  if (nibble == KLISA_SLOT_FOREIGN) return KlIsaSlotForeign;
  if (nibble != 0 || (flags & KLISA_SLOT_BOARD_NO_NIBBLE)) return KlIsaSlotBoard;
  return KlIsaSlotSkipped;
}

// Board states.
#define KLISA_BOARD_ABSENT 0    // no board answered at the base port
#define KLISA_BOARD_NO_REPLY 2  // no reply to the reset handshake in time
#define KLISA_BOARD_READY 5

// What a board's report and version reply said about it.
typedef struct _KL_ISA_HW_RECORD {
  USHORT word11;  // report word 11
  USHORT flags;   // report word 10; bit 1: bus record kind 4
  USHORT word12;
  USHORT word13;           // board type << 8 | channel byte
  USHORT dspFirmwareCode;  // from the version reply
  USHORT portUnits;        // 0, 1 or 2
} KL_ISA_HW_RECORD;

typedef struct _KL_ISA_BOARD_ENTRY {
  USHORT boardId;  // report word 9, bytes swapped
  USHORT firmwareVersion;
  USHORT basePort;      // from the configuration
  USHORT firstChannel;  // 0-based, global
  USHORT channelCount;
  USHORT boardLevelChannel;
  USHORT oddNumber;  // 2 x board + 1
  UCHAR state;       // KLISA_BOARD_*
} KL_ISA_BOARD_ENTRY;

typedef struct _KL_ISA_CONTEXT {
  KL_CONFIG_INFO core;  // the channel engine's view; `core.started` is the started flag

  // Boards and records.
  USHORT boards;
  UCHAR boardRecords;   // board-level channel records
  USHORT totalRecords;  // channels + board-level records
  PUCHAR recordBoard;   // totalRecords bytes: the board of each record
  KL_ISA_HW_RECORD hw[KLISA_MAX_BOARDS];
  KL_ISA_BOARD_ENTRY board[KLISA_MAX_BOARDS];
  KL_BUS_RECORD bus[KLISA_MAX_BUS_RECORDS];  // in configuration order, foreign devices included
  UCHAR boardBusRecord[KLISA_MAX_BOARDS];    // the bus record of each board
  UCHAR boardSlotFlags[KLISA_MAX_BOARDS];    // the flags of the slot each board was configured in
  UCHAR serial[KLISA_MAX_BOARDS][8];         // report words 12-15
  USHORT masks[16];                          // entry i: the single bit i
  USHORT firstSlotPlusChannels;
  PUCHAR slotBusRecord;               // one byte per bus slot, then one per bus record
  PUCHAR routeTable;                  // (boards + channels) x bus records bytes
  USHORT firmwareVersion0;            // board 0's firmware version after the reset
  USHORT eeprom[KLISA_EEPROM_WORDS];  // the last EEPROM image read
  UCHAR lastChannelCode;              // word 26 of that image

  // Configuration.
  KL_ISA_HARDW_PARAMS hardw;

  // Port claim.
  ULONG isaBus;
  ULONG portBase[KLISA_MAX_BOARDS];  // translated base ports
  USHORT portStride[KLISA_MAX_BOARDS];
  UCHAR claimed;

  // Interrupt or poll timer.
  PKINTERRUPT interrupt;
  UCHAR dpcReady;  // the device's DPC was initialised
  KDPC pollDpc;
  KTIMER pollTimer;
  LARGE_INTEGER pollPeriod;  // -100 (10 us, relative)
  volatile UCHAR pollActive;
  volatile UCHAR pollStopped;
  UCHAR pollReady;  // the poll DPC and timer were initialised

  // Driver memory.
  PVOID chunk;
  ULONG chunkSize;
  UCHAR shutdownRegistered;
} KL_ISA_CONTEXT, *PKL_ISA_CONTEXT;

inline PKL_ISA_CONTEXT KlIsaContext(PKL_CONFIG_INFO core) {
  return reinterpret_cast<PKL_ISA_CONTEXT>(reinterpret_cast<PUCHAR>(core) - offsetof(KL_ISA_CONTEXT, core));
}

inline BOOLEAN KlIsa_Started(const KL_ISA_CONTEXT* ctx) {
  return __atomic_load_n(&ctx->core.started, __ATOMIC_ACQUIRE) != 0;
}
inline VOID KlIsa_SetStarted(PKL_ISA_CONTEXT ctx, UCHAR value) {
  __atomic_store_n(&ctx->core.started, value, __ATOMIC_RELEASE);
}

// Interrupt mode: an interrupt when one is configured with its line,
// otherwise the poll timer. A configuration that asks for an interrupt
// without giving its line is polled too, so that its messages are taken.
inline BOOLEAN KlIsa_UsesInterrupt(const KL_ISA_CONTEXT* ctx) {
  return ctx->hardw.interruptInUse != 0 && ctx->hardw.irq != 0;
}

// The port units a board has: two for 16 channels, one for 2, 4 or 8.
inline ULONG KlIsa_Units(const KL_ISA_CONTEXT* ctx, ULONG board) { return ctx->hw[board].portUnits; }

// The type code a board reported at reset (from its own bus record); 0 for
// a board number the context does not have.
inline USHORT KlIsa_BoardType(const KL_ISA_CONTEXT* ctx, ULONG board) {
  if (board >= ctx->boards) return 0;
  return ctx->bus[ctx->boardBusRecord[board]].boardType;
}
