/*
 * Fills a driver's tone record from an analysed slot, using up to three peak frequencies and the
 * mean on and off times of its cadence. The PCI record takes a minimum and a maximum for each
 * time, the ISA record takes the means themselves with a tolerance in percent. Both conversions
 * may overwrite the slot's first on time, so a slot can differ from its measurement afterwards.
 */
#include "analyzer/tone_conversion.h"

#include <algorithm>
#include <cstdint>

namespace kl::tone {
namespace {

constexpr uint16_t kContinuousOnMs = 3000;
constexpr double kPciLimitFraction = 0.3;
constexpr int32_t kIsaTolerancePercent = 30;

// Without the clamp an upper limit could wrap: a mean of 65535 plus its 19660 gives 85195, which
// is stored as 65535 and not as 19659.
uint16_t limitWord(int32_t value) { return static_cast<uint16_t>(std::clamp(value, 0, 65535)); }

uint16_t peakFrequency(const TONE_SLOT& slot, int i) { return i < slot.peakCount ? slot.peaks[i].frequency : 0; }

// A tone without an off time is continuous: it must last 3000 ms.
void markContinuous(TONE_SLOT& slot) {
  if (slot.pattern[TONE_OFF1].mean == 0) slot.pattern[TONE_ON1].mean = kContinuousOnMs;
}

}  // namespace

int convertToPCITone(REG_CPMTONE* out, TONE_SLOT* slot, int tone) {
  out->cycles = tone == kHangupTone ? 3 : 1;
  out->freq1 = peakFrequency(*slot, 0);
  out->freq2 = peakFrequency(*slot, 1);
  out->freq3 = peakFrequency(*slot, 2);
  // Must come before the loop, which reads the changed mean. Other tones keep their measured on
  // time here, unlike in the ISA conversion.
  if (tone == kDialTone) markContinuous(*slot);

  uint16_t* limits[3][4] = {
      {&out->cadence1HiMin, &out->cadence1HiMax, &out->cadence1LoMin, &out->cadence1LoMax},
      {&out->cadence2HiMin, &out->cadence2HiMax, &out->cadence2LoMin, &out->cadence2LoMax},
      {&out->cadence3HiMin, &out->cadence3HiMax, &out->cadence3LoMin, &out->cadence3LoMax},
  };
  for (int j = 0; j < 3; ++j) {
    const int32_t on = slot->pattern[ptrdiff_t(2) * j].mean;
    const int32_t off = slot->pattern[2 * j + 1].mean;
    if (tone == kDialTone) {
      *limits[j][0] = limitWord(on);
      *limits[j][1] = *limits[j][2] = *limits[j][3] = 0;
      continue;
    }
    // The margin is truncated: an on time of 333 gives 99, so the limits are 234 and 432.
    const int32_t t = static_cast<int32_t>(kPciLimitFraction * on);
    const int32_t u = static_cast<int32_t>(kPciLimitFraction * off);
    *limits[j][0] = limitWord(on - t);
    *limits[j][1] = limitWord(on + t);
    *limits[j][2] = limitWord(off - u);
    *limits[j][3] = limitWord(off + u);
  }
  out->signalType = CPM_TONE;
  out->threshold = 0;
  return 1;
}

int convertToISATone(TONE_PARAMS* out, TONE_SLOT* slot, int tone) {
  out->freq1 = peakFrequency(*slot, 0);
  out->freq2 = peakFrequency(*slot, 1);
  out->freq3 = peakFrequency(*slot, 2);
  // Applies to every tone, so any slot with a first off time of 0 is stored with 3000 ms on.
  markContinuous(*slot);
  out->cadence1Hi = slot->pattern[TONE_ON1].mean;
  out->cadence1Lo = slot->pattern[TONE_OFF1].mean;
  out->cadence2Hi = slot->pattern[TONE_ON2].mean;
  out->cadence2Lo = slot->pattern[TONE_OFF2].mean;
  out->cadence3Hi = slot->pattern[TONE_ON3].mean;
  out->cadence3Lo = slot->pattern[TONE_OFF3].mean;
  if (tone == kDialTone) {
    out->toleranceHi = out->toleranceLo = 0;
    out->cycles = 1;
  } else {
    out->toleranceHi = out->toleranceLo = kIsaTolerancePercent;
    out->cycles = tone == kBusyTone || tone == kHangupTone ? 3 : 1;
  }
  out->threshold = 0;
  return 1;
}

}  // namespace kl::tone
