// The driver core's records: the board context, the channel records and
// channel extensions, the thread record, and the locks that guard them.
// N means channels + 1 throughout: the voice channels and the board-level
// channel.
#pragma once

#include <nt/ntddk.h>

#include "klcore/kl_form.h"
#include "klcore/kl_mailbox.h"
#include "kldsp/kldsp.h"

#define KL_MAX_BOARDS 16

// A spin lock followed by the level saved when it was taken: at dispatch
// level it is taken in its at-dispatch-level form, otherwise raising.
typedef struct _KL_LOCK {
  KSPIN_LOCK lock;
  KIRQL savedIrql;
} KL_LOCK, *PKL_LOCK;

struct _KL_CONFIG_INFO;

// One driver system thread: a channel worker or the board scheduler.
typedef struct _KL_THREAD {
  struct _KL_CONFIG_INFO* ctx;
  KL_LOCK lock;
  UCHAR terminate;        // 1 asks the thread to end (KlThreadTerminating)
  KSEMAPHORE semaphore;   // one release per queued unit of work
  KEVENT closing;         // set with terminate: ends the thread's other waits
  PKTHREAD threadObject;  // referenced; NULL when there is no thread
} KL_THREAD, *PKL_THREAD;

// Per channel: the worker, its request queue and its events.
typedef struct _KL_CHANNEL_RECORD {
  struct _KL_CONFIG_INFO* ctx;
  KL_THREAD thread;
  LIST_ENTRY irpList;       // queued requests; guarded by the cancel spin lock
  PIRP currentIrp;          // the request the worker runs; cancel spin lock
  KL_LOCK queueLock;        // the channel's queues and data ring
  KEVENT doneEvent;         // the running operation has ended
  KEVENT streamEvent;       // stream data for a waiting caller
  KEVENT replyEvent;        // a requested DSP reply has arrived
  UCHAR perEntryFiles;      // index play: each entry names its file
  UCHAR perEntryHandles;    // index play: each entry carries a handle
  HANDLE fileHandle;        // kernel handle of the record or play file; NULL when none
  PFILE_OBJECT fileObject;  // referenced file of a caller's handle (PLAYF), or NULL
  LONG stops;               // counts the channel's stops; a stream wait that sees it change ends
  KEVENT stopEvent;         // the channel was stopped since the running request started
  PFILE_OBJECT ownerFile;   // the open file whose request last started work on the channel (compared only)
  UCHAR workerTakes;        // the worker takes queued requests (until it ends); cancel spin lock
} KL_CHANNEL_RECORD, *PKL_CHANNEL_RECORD;

// KL_OPERATION_BLOCK::dspOp: what the DSP does for the operation.
#define KL_DSP_OP_NONE 0
#define KL_DSP_OP_DIAL_WAIT 1   // a dial string waits at a wait character
#define KL_DSP_OP_WAIT_OVER 2   // the tone the wait asked for came
#define KL_DSP_OP_DIAL_CHUNK 3  // a dial chunk is with the DSP
#define KL_DSP_OP_DIAL_DONE 4   // the chunk is dialled, or nothing is left to dial
#define KL_DSP_OP_WINK 7

// KL_OPERATION_BLOCK::cpmActive: the step of a call string.
#define KL_CALL_NONE 0
#define KL_CALL_OFF_HOOK_SENT 1
#define KL_CALL_OFF_HOOK_DONE 2  // dialling follows
#define KL_CALL_DIALLING 3
#define KL_CALL_DIALLED 4  // call progress follows
#define KL_CALL_PROGRESS 5

// KL_OPERATION_BLOCK::streamMode.
#define KL_STREAM_NONE 0
#define KL_STREAM_PLAY_REQUESTS 1   // a play fed by write requests
#define KL_STREAM_RECORD_REQUEST 2  // a record delivered to the waiting read request
#define KL_STREAM_PLAY_RING 6       // a play fed through the data ring
#define KL_STREAM_RECORD_RING 7     // a record collected in the data ring
// KL_OPERATION_BLOCK::streamState.
#define KL_STREAM_RUNNING 0
#define KL_STREAM_ENDING 3   // a play ends once its data has run out
#define KL_STREAM_WAITING 4  // paused, or waiting for its start or data
#define KL_STREAM_ENDED 5    // a record ended while a read waits
#define KL_STREAM_STARVED 9  // a play stopped for want of data

// KL_CONFIG_INFO::playMonitoring: a play's call-progress options.
#define KL_PLAY_MONITORING_NONE 0      // only the loop drop ends it
#define KL_PLAY_MONITORING_ANALYSIS 1  // call analysis during the play
// KL_OPERATION_BLOCK::bufRequest.
#define KL_BUF_NONE 0
#define KL_BUF_REFILL 1
#define KL_BUF_FLUSH 2
#define KL_BUF_ARMED_STARTED 4  // an armed record has started

#pragma pack(push, 1)

// The channel's running operation; cleared by the per-channel defaults.
typedef struct _KL_OPERATION_BLOCK {
  UCHAR cpmActive;  // KL_CALL_
  UCHAR mediaActive;
  UCHAR dspOp;        // KL_DSP_OP_
  UCHAR streamMode;   // KL_STREAM_ modes
  UCHAR streamState;  // KL_STREAM_ states
  UCHAR moreFlags;    // termination phase
  UCHAR defCpmMode;
  UCHAR cpmMode;
  UCHAR detectorFlag;
  UCHAR digitFlags;
  UCHAR cpmTimeout;  // ringback count for no answer; default 4
  USHORT winkDelay;  // default 150
  USHORT winkTime;   // default 150
  USHORT limit60000;
  USHORT chanLimit;       // 16-bit channel limit (default 4000)
  USHORT lineStatusWord;  // 0xFF01
  USHORT value37;
  USHORT termCode;
  USHORT termValue;
  USHORT lastTermValue;
  UCHAR prevState;
  UCHAR cpmModeSet;
  UCHAR savedCpmMode;
  UCHAR bufRequest;   // KL_BUF_
  UCHAR callerMedia;  // the channel plays a caller's file (PLAYF)
  UCHAR voiceCount;
  UCHAR digitCap;
  UCHAR endOfStream;
  UCHAR mediaStarted;
  ULONG byteLimit;
  ULONG bytesLeft;
  ULONG filePos;
  ULONG streamLen;
  ULONG streamCounter[2];
  USHORT streamLenWord;
  ULONG pendingReads;  // STREAM_IN reads in progress in callers' threads
  ULONG preTriggerTime;
  ULONG lastDigitTime;
  UCHAR dialPauseChar;  // ','
  UCHAR flashChar;
  CHAR gain;    // TDM gain, dB
  CHAR volume;  // codec volume, dB
  USHORT codingFormat;
  USHORT fileType;
  UCHAR lineType;  // 0 trunk side; 1 and 2 phone side
  UCHAR lineSubtype;
  USHORT ringbackCount;
  USHORT ringbackWord;
  USHORT dialLen;
  USHORT dialPos;
  UCHAR dialWait;
  USHORT dialWaitLimit;  // default 4000
  USHORT maxSigTime;     // GENERAL_PARAMS dword 31, default 650
  USHORT maxSilTime;     // call progress without a ringback this long ends the call (dword 32, default 4000)
  USHORT defTermMask;
  USHORT moniMask;
  USHORT detectMode;
  USHORT alertFreq;
  SHORT alertLevel;
  USHORT alertState[2];
  USHORT alertDuration;
  ULONG alertInterval;
  UCHAR reserved[15];
} KL_OPERATION_BLOCK;
static_assert(sizeof(KL_OPERATION_BLOCK) == 136);

// Call-progress result area returned by IOCTL_KLDSP_L_GET_CALLRESULT.
typedef struct _KL_CPM_RESULT {
  UCHAR cpm_term;  // call-progress result
  UCHAR reserved1[3];
  USHORT noiseLevel;    // last noise level / 10
  USHORT silLevelPrev;  // previous silence level / 10
  USHORT silLevel;      // highest recent silence level / 10
  USHORT reserved10;
  UCHAR sub_term;     // call-progress sub-result
  UCHAR cpmWaitChar;  // the dial wait character whose wait timed out
  UCHAR reserved14[12];
  USHORT lastTone;  // signal name of the last tone result
  UCHAR reserved28[4];
} KL_CPM_RESULT;
static_assert(offsetof(KL_CPM_RESULT, sub_term) == 12);
static_assert(offsetof(KL_CPM_RESULT, lastTone) == 26);
static_assert(sizeof(KL_CPM_RESULT) == 32);

typedef struct _KL_USRTONE_SLOT {
  USHORT toneId;  // 255 = empty
  UCHAR options[3];
} KL_USRTONE_SLOT;
static_assert(sizeof(KL_USRTONE_SLOT) == 5);

#pragma pack(pop)

#define KL_DIGIT_BUFFER 256
#define KL_DIGIT_MAX 255  // digits the queue holds; a 0 byte always follows
#define KL_CALLERID_BUFFER 260
#define KL_STREAM_EVENTS 15

// Per channel: the operation, status and termination state, the work areas
// and the queues.
// An event queue of a channel: a ring of capacity records in the board's
// chunk, under the channel's queue lock. One slot always stays free.
typedef struct _KL_EVENT_RING {
  ULONG capacity;
  ULONG head;  // next record to write
  ULONG tail;  // next record to read
  ULONG highWater;
  UCHAR open;
  PKLDSP_QUEUE_EVENT records;
} KL_EVENT_RING;

typedef struct _KL_CHANNEL_EXT {
  USHORT header[5];
  KL_USRTONE_SLOT usrTones[3];
  KL_OPERATION_BLOCK op;
  KLDSP_STATUS_BLOCK status;
  KLDSP_TERM_BLOCK term;  // copy of the running request's block
  UCHAR toneState[32];
  UCHAR toneStateByte;
  // Work areas.
  KL_CPM_RESULT cpmResult;
  USHORT lastTone;
  USHORT noiseLevel;
  USHORT silLevel;
  USHORT silLevelPrev;
  UCHAR callerId[KL_CALLERID_BUFFER];
  USHORT callerIdCount;
  UCHAR digitBuffer[KL_DIGIT_BUFFER];
  UCHAR digitScan;  // digits the termination check has examined
  UCHAR dialBuffer[KL_DIGIT_BUFFER];
  // Native addresses the term block's 32-bit fields cannot carry.
  PVOID bufAddress;      // caller buffer of a buffer or digit request
  ULONG bufCapacity;     // its bytes: the data path never goes past them
  PVOID indexList;       // index entries of an index play
  PVOID indexEntry;      // the entry being played
  PVOID streamBuf;       // buffer of the waiting stream request
  ULONG streamCapacity;  // its bytes
  // Timers (tick counts).
  ULONGLONG opTimer;
  ULONGLONG commandTimer;
  ULONGLONG alertTimer;
  // Queue area.
  PUCHAR ringBase;
  ULONG ringSize;
  KL_EVENT_RING events;        // the event queue (KlQueue_)
  KL_EVENT_RING streamEvents;  // the stream event queue (WaveQueue_)
  // Message-dispatcher words.
  ULONG msgWord;
  USHORT msgShort[2];         // caller-ID message type and length
  ULONGLONG recordStartTime;  // ms since system start when an armed record started; 0 not yet
  UCHAR silenceDetect;        // the DSP's silence messages end the operation
  // Data path.
  ULONG preTriggerBytes;    // recorded bytes an armed record keeps at its start
  UCHAR gsmOdd;             // GSM repacking: the first frame of a block is out
  UCHAR gsmCarry;           // its last 4 bits
  UCHAR indexEntryStarted;  // index play: the entry's offset and length are taken
  UCHAR fileBusy;           // the channel's file and ring are being moved (worker or scheduler)
  ULONG fileEnd;            // file play: where the audio ends (a WAVE file's data chunk); 0 at the file's end
  UCHAR recordFromStart;    // file record: it began at the file's first byte, so the file ends with it
  UCHAR streamStarved;      // a write-fed stream play ran out of data; the DSP still asks for more
} KL_CHANNEL_EXT, *PKL_CHANNEL_EXT;

#pragma pack(push, 1)
// HARDW_PARAMS as the PCI driver reads it (62 bytes).
typedef struct _KL_HARDW_PARAMS {
  UCHAR head[6];
  ULONG ringBytes;      // bytes of each channel's data ring
  ULONG eventCapacity;  // records of each channel's event queue
  UCHAR boardFlags;
  UCHAR rest[47];
} KL_HARDW_PARAMS;
static_assert(sizeof(KL_HARDW_PARAMS) == 62);
#pragma pack(pop)

#define KL_DEFAULT_RING_BYTES 8192u
#define KL_DEFAULT_EVENT_CAPACITY 32u
#define KL_GENERAL_DWORDS 46

// The configured values of a board: system start sets the defaults, the
// GENERAL_PARAMS dwords replace them.
typedef struct _KL_CFG_VALUES {
  USHORT compandSelector;  // codec table word 0: 1 or 2
  LONG codecGain1;         // dB, used within -70 .. 24
  LONG codecGain2;
  UCHAR codecByte;    // 255 = none
  USHORT mediaParam;  // sent with 0x8805 unless 255
  USHORT ringCount;
  USHORT genWord0;
  USHORT genWord1;
  USHORT ringOnTime;
  USHORT ringOffTime;
  USHORT pulseOn;
  USHORT pulseOff;
  UCHAR defCpmMode;
  UCHAR loopDeglitch;  // 0: the line-default block's value
  USHORT winkDelay;
  USHORT winkTime;
  USHORT offhookDelay;
  CHAR ringTrigger;  // -1: the line-default block's value
  UCHAR lineByte;
  USHORT loopDelay;
  UCHAR cpmStartDelay;
  UCHAR cpmTimeout;
  USHORT maxSigTime;  // 650
  USHORT maxSilTime;  // 4000
  UCHAR cpmByte;
  UCHAR dialByte;
  USHORT actThreshHi;
  USHORT actThreshLo;
  USHORT actMinSilence;
  USHORT actMinNoise;
  USHORT dtmfWord0;
  UCHAR cpmTonesLoaded;
} KL_CFG_VALUES;

// A board's record on the switching bus.
typedef struct _KL_BUS_RECORD {
  USHORT boardType;
  USHORT kind;  // 4 when the board can switch
  USHORT firstSlot;
  USHORT slotCount;
  USHORT slotCopy;  // first slot + the switching offset
} KL_BUS_RECORD, *PKL_BUS_RECORD;

// A conference group: state 0 closed, 1 open, 2 on hold.
typedef struct _KL_GROUP_RECORD {
  USHORT state;
  USHORT members;
  USHORT talkers;
  USHORT listeners;
  USHORT reserved[4];
} KL_GROUP_RECORD, *PKL_GROUP_RECORD;
static_assert(sizeof(KL_GROUP_RECORD) == 16);
#define KL_MAX_GROUPS 128

typedef struct _KL_CONFIG_INFO {
  // Links.
  const KL_ENGINE_FORM* form;  // the board family's form of the engine; NULL: PCI
  PDEVICE_OBJECT deviceObject;
  PKL_CHANNEL_RECORD chanExt;  // N channel records
  KEVENT globalEvent;          // an event was queued in global mode
  // Board status.
  USHORT version;  // 0x202
  UCHAR sysStarted;
  UCHAR globalMode;  // KlGlobalMode / KlSetGlobalMode
  UCHAR started;     // driver start-up finished
  USHORT boardError;
  PUCHAR pendingOp;  // N bytes: the DSP completion each channel waits for
  USHORT commandTimeouts;
  USHORT replyWord[2];
  USHORT channels;
  USHORT boardChannels;  // 1
  UCHAR extraChannels;   // 1
  PUCHAR chanArray1;     // N bytes
  PUCHAR chanArray2;     // N bytes
  // Board report.
  USHORT hardwareWord10;
  USHORT hardwareWord11;
  USHORT firmwareVersion;
  USHORT firmwareType;
  USHORT boardModeWord;
  USHORT boardModeCompanion;
  USHORT capabilityWord;
  USHORT boardType;  // '0' .. 'G'
  USHORT featureWord;
  UCHAR serialNumber[8];
  USHORT boardWord[2];
  USHORT boardInfo[8];  // the board information block
  UCHAR boardMode;      // switching mode byte: 4, or 0
  CHAR oemText[KLDSP_OEM_TEXT_BYTES];
  // Switching layout.
  UCHAR switchStarted;
  USHORT confGroups;
  USHORT totalSlots;
  USHORT firstOwnSlot;
  USHORT busRecords;
  USHORT firstBoardRecord;
  USHORT channelBase;
  USHORT endOwnSlots;
  USHORT endBoardRecord;
  USHORT switchOffset;             // GENERAL_PARAMS dword 27
  KL_BUS_RECORD busRecord;         // the board's own bus record
  PKL_BUS_RECORD busTable;         // busRecords records; NULL: busRecord only
  PKL_GROUP_RECORD groups;         // confGroups records
  PUSHORT talkers[KL_MAX_GROUPS];  // per group one 16-bit mask per bus record: slot n is bit n
  PUSHORT listeners[KL_MAX_GROUPS];
  KEVENT switchLock;  // the group tables, one caller at a time
  UCHAR switchLockReady;
  // Built-in tables.
  ZRQL_TONE_PARAMS zrqlTones[ZRQL_TONE_COUNT];
  USHORT pstnRegs[19];
  USHORT actdTable[6];
  USHORT codecTable[5];
  USHORT genTable[4];
  USHORT dtmfRegs[2];
  USHORT toneRecord[20];
  // Configuration.
  ULONG generalParams[KL_GENERAL_DWORDS];
  USHORT defaultFormat;
  USHORT defaultFormat2;
  USHORT defaultVolume;
  USHORT playMonitoring;  // KL_PLAY_MONITORING_
  USHORT dialWaitSwitch;
  USHORT trimOptions;
  KL_CFG_VALUES cfg;
  UCHAR waveHeaders[5][60];  // WAVE header templates of the record formats
  USHORT toneGenDefault[5];
  CHAR productName[16];  // "Kalorin"
  CHAR digitMap[17];     // "D1234567890*#ABC"
  UCHAR bitMasks[8];
  UCHAR lineDefault[128];
  ULONG logLevel;
  ULONG logSequence;  // sequence number of the next filtered event-log entry
  UNICODE_STRING uniParamPath;
  KL_HARDW_PARAMS hardwParams;
  WCHAR firmwareFile[256];
  WCHAR additionalFile[256];
  // Data-ring tables (entries in the chunk).
  USHORT ringHalf[2];  // refill and flush thresholds
  ULONG ringQuarter;
  PULONG ringWrite;  // N write indexes
  PULONG ringRead;   // N read indexes
  PULONG ringStart;  // N ring offsets from the chunk base
  PULONG ringSizes;  // N ring sizes
  // Channel extensions.
  PKL_CHANNEL_EXT chn;  // N channel extensions
  PULONG chnTable;      // N entries: byte offset of extension i in chn
  // Threads and locks.
  KL_THREAD schedThread;
  USHORT schedChannel;
  USHORT boardNumber;
  PKTHREAD volatile dpcThread;  // thread running the deferred routine, or NULL
  KL_LOCK hwLock;
  KL_LOCK isrLock;
  KL_MAILBOX mailbox;  // mailbox state and the board-access operations
  KL_LOCK extLock;
  ULONGLONG clockPulse;
  // Windows and intervals (PCI layer).
  LARGE_INTEGER interval10ms;
  LARGE_INTEGER interval1s;
  PVOID windows[3];  // PLX local configuration, DSP memory, board control
  USHORT pciSlot;
  USHORT pciBus;
  // Data path: play data on its way to a DSP (the deferred routine's own).
  UCHAR dataScratch[1600];
} KL_CONFIG_INFO, *PKL_CONFIG_INFO;

// Flags read and written by several threads at once.
inline BOOLEAN KlThreadTerminating(const KL_THREAD* thread) {
  return __atomic_load_n(&thread->terminate, __ATOMIC_ACQUIRE) != 0;
}
inline VOID KlSetThreadTerminate(PKL_THREAD thread, UCHAR value) {
  __atomic_store_n(&thread->terminate, value, __ATOMIC_RELEASE);
}

// N: the channel records and extensions of the board: the voice channels
// and the board-level records (one, unless the board set-up keeps more).
inline ULONG KlChannelCount(const KL_CONFIG_INFO* ctx) {
  return ULONG(ctx->channels) + (ctx->boardChannels > 1 ? ULONG(ctx->boardChannels) : 1u);
}

// The channel extension of a board-local channel, through chnTable.
inline PKL_CHANNEL_EXT KlChn(PKL_CONFIG_INFO ctx, ULONG channel) {
  return (PKL_CHANNEL_EXT)((PUCHAR)ctx->chn + ctx->chnTable[channel]);
}
inline BOOLEAN KlGlobalMode(const KL_CONFIG_INFO* ctx) {
  return __atomic_load_n(&ctx->globalMode, __ATOMIC_ACQUIRE) == 1;
}
inline VOID KlSetGlobalMode(PKL_CONFIG_INFO ctx, UCHAR on) { __atomic_store_n(&ctx->globalMode, on, __ATOMIC_RELEASE); }
inline PKL_CHANNEL_RECORD KlChanRec(PKL_CONFIG_INFO ctx, ULONG channel) { return &ctx->chanExt[channel]; }
// The engine form a context runs.
inline const KL_ENGINE_FORM* KlForm(const KL_CONFIG_INFO* ctx) { return ctx->form ? ctx->form : &KlPciEngineForm; }
// A channel state as the control interface reports it.
UCHAR KlForm_ReportedState(const KL_CONFIG_INFO* ctx, UCHAR state);

// The three driver memory areas of a board, per board number.
extern PVOID chunk_mem[KL_MAX_BOARDS];
extern ULONG chunk_size[KL_MAX_BOARDS];

// Chunk size for N records with the given ring and queue sizes; 0 when it
// does not fit 32 bits.
ULONG KlChunkSize(ULONG records, ULONG ringBytes, ULONG eventCapacity);

// Pieces of the driver memory both drivers lay out. The ring size and event
// capacity of HARDW_PARAMS (defaults for 0), checked.
NTSTATUS KlCheckQueueSizes(const KL_CONFIG_INFO* ctx, PULONG ringBytes, PULONG eventCapacity);
// n channel records (initialised) and n zeroed channel extensions; what was
// allocated stays for KlFreeChannelRecords on failure.
NTSTATUS KlAllocateChannelRecords(PKL_CONFIG_INFO ctx, ULONG n);
// From the start of a zeroed chunk: the extension offsets, the four ring
// tables, then per record its data ring, event records and stream event
// records. Returns the offset after them.
ULONG KlLayOutChannelQueues(PKL_CONFIG_INFO ctx, PUCHAR chunk, ULONG n, ULONG ringBytes, ULONG capacity);
VOID KlFreeChannelRecords(PKL_CONFIG_INFO ctx, ULONG n);

NTSTATUS KlAllocateDriverMemory(PKL_CONFIG_INFO ctx);
VOID KlFreeDriverMemory(PKL_CONFIG_INFO ctx);
VOID KlConfigBoardInfo(PKL_CONFIG_INFO ctx);

// Locks of the driver: taken at the current level in its matching form.
VOID KlLock_Init(PKL_LOCK lock);
VOID KlLock_Acquire(PKL_LOCK lock);
VOID KlLock_Release(PKL_LOCK lock);
VOID KlExt_Lock(PKL_CONFIG_INFO ctx);
VOID KlExt_Unlock(PKL_CONFIG_INFO ctx);
// The DSP completion a channel waits for (0 none), read and set under the
// extension lock.
UCHAR KlPendingOp(PKL_CONFIG_INFO ctx, ULONG channel);
VOID KlSetPendingOp(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR value);
