// The analysis result of one recorded call-progress tone and the working
// records of the cadence search.
#pragma once

#include <cstddef>
#include <cstdint>

// One duration cluster of the cadence, in ms; all zero when not found.
struct CADENCE_ELEMENT {
  uint16_t min;
  uint16_t mean;
  uint16_t max;
};

// One measured frequency.
struct FREQ_PEAK {
  uint16_t frequency;  // Hz
  uint16_t magnitude;  // spectrum units
};

// One tone burst of a recording.
struct TONE_BURST {
  uint32_t startSample;  // from the start of the recording
  uint32_t lengthSamples;
  uint32_t startMs;
  uint32_t lengthMs;
};

inline constexpr int TONE_PATTERN_ELEMENTS = 6;  // on1, off1, on2, off2, on3, off3
inline constexpr int TONE_MAX_PEAKS = 3;
inline constexpr int TONE_BURST_SLOTS = 9;
inline constexpr int TONE_MAX_BURSTS = 8;
inline constexpr int TONE_PATH_SIZE = 128;  // 127 characters and the NUL

// Pattern element positions.
enum : int { TONE_ON1 = 0, TONE_OFF1, TONE_ON2, TONE_OFF2, TONE_ON3, TONE_OFF3 };

// Slot status values.
enum : uint16_t {
  SLOT_RESET = 0,       // cleared, not yet read
  SLOT_OK = 2,          // read and measured; after the cadence search: cadence found
  SLOT_NO_CADENCE = 4,  // measured, no repeating cadence found
  SLOT_FILE_ERROR = 5,  // recording missing, unreadable or empty
  SLOT_NO_BURSTS = 6,   // measured, no on/off pair could be made
};

// The analysis result of one recording. The traces are owned by the slot:
// readToneFile replaces them, releaseTraces frees them (a copy of a slot
// shares its traces; release them through one copy only).
struct TONE_SLOT {
  uint16_t slotIndex;
  uint16_t status;
  int32_t useInProfile;  // never written by the analysis
  char path[TONE_PATH_SIZE];
  uint16_t pairCount;
  uint16_t burstCount;
  uint16_t peakCount;
  uint16_t envelopeMax;
  CADENCE_ELEMENT pattern[TONE_PATTERN_ELEMENTS];
  FREQ_PEAK peaks[TONE_MAX_PEAKS];
  TONE_BURST bursts[TONE_BURST_SLOTS];
  int16_t* envelopeTrace;  // one value per sample
  int16_t* spectrumTrace;  // magnitude spectrum
  int32_t envelopeLength;
  int32_t spectrumLength;
};

static_assert(sizeof(CADENCE_ELEMENT) == 6);
static_assert(sizeof(FREQ_PEAK) == 4);
static_assert(sizeof(TONE_BURST) == 16);
static_assert(offsetof(TONE_SLOT, path) == 8);
static_assert(offsetof(TONE_SLOT, pairCount) == 136);
static_assert(offsetof(TONE_SLOT, pattern) == 144);
static_assert(offsetof(TONE_SLOT, peaks) == 180);
static_assert(offsetof(TONE_SLOT, bursts) == 192);
static_assert(offsetof(TONE_SLOT, envelopeTrace) == 336);
// 352 bytes with 32-bit pointers; the pointers are native here.
static_assert(sizeof(TONE_SLOT) == 336 + 2 * sizeof(void*) + 8);

// Working records of the cadence search.
struct TONE_PAIR {
  int32_t gapMs;  // silence before the burst
  int32_t onMs;   // the burst's length
};

struct DURATION_CLUSTER {
  int32_t mean;
  int32_t sum;
  int32_t min;
  int32_t max;
  int32_t count;
};

inline constexpr int TONE_MAX_PAIRS = 8;
inline constexpr int TONE_MAX_CLUSTERS = 3;
