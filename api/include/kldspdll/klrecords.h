// Records that the board API library's exports take and return.
#pragma once

#include <cstdint>

#pragma pack(push, 1)

// Media control record of the play, record and digit exports. Times are in
// milliseconds; the library converts them into the driver's termination block.
struct KL_IO_CONTROL {
  uint32_t Reserved0;     // records: pre-trigger time, ms (copied into the termination block)
  uint32_t ctrlData;      // start-control data, used when StartControl has bit 0x10
  uint32_t MaxTime;       // time limit, ms
  uint32_t MaxBytes;      // byte limit
  uint32_t MaxSilence;    // silence limit, ms
  uint32_t MaxNoise;      // noise limit, ms
  uint32_t CpmMode;       // call-progress mode
  uint32_t TermMask;      // termination mask
  uint32_t MoniMask;      // monitor mask (sent separately by the line exports)
  uint32_t MaxDigits;     // digit count limit
  uint32_t DigitMask;     // terminating-digit mask
  uint32_t TermDigit;     // terminating digit character, passed through to the block
  uint32_t DigitTime;     // inter-digit time, ms
  uint32_t StartControl;  // start-control flags
  uint32_t ToneDuration;  // tone duration, ms
  uint32_t TermControl;   // termination control
  uint32_t FileIndex;     // index or offset within the file
  uint32_t Reserved17;    // not read by the library
  uint32_t FileType;      // voice coding format code
  uint32_t Length;        // buffer length in bytes
  void* buffer;           // the caller's buffer
};

// Size of the system: word 2 board-level channels, word 3 boards, word 4 voice channels.
struct KL_SYSTEM_INFO {
  uint32_t words[12];
};

// Description of one board (word 6 its first channel, word 7 its channel count).
struct KL_BOARD_INFO {
  uint32_t words[14];
};

#pragma pack(pop)

static_assert(sizeof(KL_IO_CONTROL) == 80 + sizeof(void*));
static_assert(sizeof(KL_SYSTEM_INFO) == 48);
static_assert(sizeof(KL_BOARD_INFO) == 56);
