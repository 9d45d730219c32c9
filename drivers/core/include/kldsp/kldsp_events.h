// The drivers' 24-byte event record and the event codes. Shared by the drivers
// and the board API library.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
typedef struct _KLDSP_QUEUE_EVENT {
  uint64_t time;     // milliseconds since system start
  uint16_t evClass;  // KLDSP_EVCLASS_DRIVER or KLDSP_EVCLASS_USER
  uint16_t code;     // EVT_ code
  uint16_t value;
  uint16_t channel;  // driver channel number + 1
  uint16_t reserved1;
  uint16_t reserved2;
  uint16_t board;
  uint16_t value2;
} KLDSP_QUEUE_EVENT, *PKLDSP_QUEUE_EVENT;
#pragma pack(pop)
static_assert(sizeof(KLDSP_QUEUE_EVENT) == 24);

#define KLDSP_EVCLASS_DRIVER 2
#define KLDSP_EVCLASS_USER 240

enum KLDSP_EVENT_CODE : uint16_t {
  EVT_MAXDIGITS = 1,
  EVT_TERMDIGIT = 2,
  EVT_STOP = 3,
  EVT_SYS_ERROR = 4,
  EVT_MAXBYTES = 5,
  EVT_ERROR = 6,
  EVT_MAXTIME = 7,
  EVT_OFFHOOK = 8,
  EVT_DIALED = 9,
  EVT_MAX_SILENCE = 10,
  EVT_EOF = 11,
  EVT_LOOP_STOP = 12,
  EVT_DISK_FULL = 13,
  EVT_ONHOOK = 14,
  EVT_CPM_STOP = 18,
  EVT_LINE = 19,  // line event, filtered together with EVT_REVERSAL
  EVT_LOOP_DROP = 20,
  EVT_RINGS = 21,
  EVT_MON_NOISE = 22,
  EVT_MON_SILENCE = 23,
  EVT_LOOP_ON = 26,
  EVT_DIGITMASK = 29,
  EVT_INTERDIGIT = 30,
  EVT_MAX_NOISE = 31,
  EVT_SETPAR_DONE = 37,
  EVT_WINKDONE = 38,
  EVT_DIGIT = 40,
  EVT_UTONE_ON = 41,
  EVT_UTONE_OFF = 42,
  EVT_UTONE_TON = 44,
  EVT_UTONE_TOFF = 45,
  EVT_TONEPERR = 47,
  EVT_TONEP_DONE = 48,
  EVT_MFDIGIT = 50,
  EVT_COMMAND_TIMEOUT = 51,  // a DSP command had no answer in time (the ISA driver's watchdog)
  EVT_IO_COMPLETED = 52,
  EVT_VOICE_RECORD = 53,
  EVT_LOOPON_RECORD = 54,
  EVT_STREAM_SILENCE = 59,
  EVT_STREAM_END = 60,
  EVT_STREAM_STOP = 61,
  EVT_STREAMIN_COMP = 62,
  EVT_STREAMOUT_COMP = 63,
  EVT_LOOPFLASH = 64,
  EVT_STREAM_UNDERRUN = 65,
  EVT_FAXRECVEOP = 70,
  EVT_FAXSEND_DONE = 71,
  EVT_FAXRECV_DONE = 72,
  EVT_FAX_ERROR = 73,
  EVT_FAX_PHASEB_COMP = 74,
  EVT_FAX_PHASED_COMP = 75,
  EVT_UNKNOWN_MSG = 128,
  EVT_MON_BUSY = 129,
  EVT_MON_BUSY_TRUNK = 130,
  EVT_MON_DIAL = 136,
  EVT_MON_RINGBACK = 142,
  EVT_MON_DRINGBACK = 143,
  EVT_MON_SIT = 144,
  EVT_MON_FAX = 145,
  EVT_CALLID_START = 150,
  EVT_CALLID_STOP = 152,
  EVT_CALLID_MSGLEN = 153,
  EVT_RECOFFHOOK = 159,
  EVT_REVERSAL = 160,
};

// Event-mask bits (IOCTL_KLDSP_L_SET_EVENTS); codes not listed always pass.
#define KLDSP_EVMASK_LOOP_DROP 0x0001  // EVT_LOOP_DROP
#define KLDSP_EVMASK_RINGS 0x0002      // EVT_RINGS
#define KLDSP_EVMASK_MON_NOISE 0x0004  // EVT_MON_NOISE
#define KLDSP_EVMASK_MON_SILENCE 0x0008
#define KLDSP_EVMASK_OFFHOOK 0x0010
#define KLDSP_EVMASK_ONHOOK 0x0020
#define KLDSP_EVMASK_LOOP_ON 0x0040
#define KLDSP_EVMASK_LINE 0x0100  // EVT_LINE and EVT_REVERSAL
#define KLDSP_EVMASK_DEFAULT 48
