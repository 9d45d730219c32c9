// The library's analysis set: four slots filled from one recording, read as
// dial tone, ringback, busy and hang-up tone.
#pragma once

#include <cstdint>

#include "analyzer/tone_slot.h"

namespace zranalyzer {

inline constexpr int kSlotCount = 4;
inline constexpr int kAnalysedWord = 3;  // header word set to 1 by a completed analysis

struct ToneAnalysisSet {
  uint32_t header[5];
  int32_t slotCount;
  TONE_SLOT slots[kSlotCount];
};

ToneAnalysisSet& analysisSet();

// Drops the analysis (its traces too): every slot reads as never profiled.
void clearAnalysis();

// Drops the earlier analysis, then reads and measures the recording into
// every slot. 0 when the recording cannot be read or gives no tone with its
// cadence. The path must fit a slot's path field.
int do_profile(const char* path);

// The slot of a reading (0..3) when it holds a tone measured with its
// cadence, else null.
TONE_SLOT* measuredSlot(int slot);

// Frees the traces of every slot.
void releaseAnalysis();

}  // namespace zranalyzer
