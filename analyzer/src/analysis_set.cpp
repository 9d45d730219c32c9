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

void clearAnalysis() {
  releaseAnalysis();
  std::memset(&analysisSet(), 0, sizeof(ToneAnalysisSet));
}

int do_profile(const char* path) {
  ToneAnalysisSet& set = analysisSet();
  clearAnalysis();
  set.slotCount = kSlotCount;
  for (int i = 0; i < kSlotCount; ++i) {
    set.slots[i].slotIndex = static_cast<uint16_t>(i);
    if (!kl::tone::setTonePath(&set.slots[i], path)) return 0;
  }
  if (!kl::tone::analyseSlots(set.slots, set.slotCount)) return 0;
  set.header[kAnalysedWord] = 1;
  // One recording fills every slot: a tone without its cadence (one whose
  // bursts cannot be told from the noise among them) or no tone at all
  // leaves nothing to describe.
  return set.slots[0].status == SLOT_OK ? 1 : 0;
}

TONE_SLOT* measuredSlot(int slot) {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  TONE_SLOT& s = analysisSet().slots[slot];
  // A slot that was never read, or whose recording gave no tone burst or no
  // cadence, holds no tone to describe: without its cadence a tone would be
  // described as a steady one.
  return s.status == SLOT_OK ? &s : nullptr;
}

}  // namespace zranalyzer
