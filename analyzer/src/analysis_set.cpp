#include "analysis_set.h"

#include <cstring>

#include "analyzer/tone_analysis.h"

namespace zranalyzer {

ToneAnalysisSet& analysisSet() {
  static ToneAnalysisSet set{};
  return set;
}

void releaseAnalysis() {
  for (TONE_SLOT& slot : analysisSet().slots) kl::tone::releaseTraces(&slot);
}

int do_profile(const char* path) {
  ToneAnalysisSet& set = analysisSet();
  releaseAnalysis();
  std::memset(&set, 0, sizeof set);
  set.slotCount = kSlotCount;
  for (int i = 0; i < kSlotCount; ++i) {
    set.slots[i].slotIndex = static_cast<uint16_t>(i);
    if (!kl::tone::setTonePath(&set.slots[i], path)) return 0;
  }
  if (!kl::tone::analyseSlots(set.slots, set.slotCount)) return 0;
  set.header[kAnalysedWord] = 1;
  return 1;
}

TONE_SLOT* measuredSlot(int slot) {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  TONE_SLOT& s = analysisSet().slots[slot];
  // A slot that was never read, or whose recording gave no tone burst, holds
  // no tone to describe.
  return s.status == SLOT_OK || s.status == SLOT_NO_CADENCE ? &s : nullptr;
}

}  // namespace zranalyzer
