// Frequency measurement of one burst: spectrum, threshold and peak picking.
#include <sys/types.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "analyzer/fft.h"
#include "analyzer/tone_analysis.h"

namespace kl::tone {
namespace {

constexpr uint32_t kLowestHz = 300;
constexpr uint32_t kHighestHz = 3000;
constexpr uint32_t kMinPeakDistanceHz = 10;
constexpr int32_t kSmallestMaximum = 5;
constexpr double kRegionEndFactor = 0.717;

uint32_t binFrequency(int bin) { return (static_cast<uint32_t>(bin) * kSampleRate) >> kSpectrumLog2; }

// A tone stands far above the spectrum around it; the largest value of a
// stretch of noise alone lies within a few times the middle one.
constexpr int32_t kLeastPeakOverMedian = 8;
// A dual tone's weaker frequency may lie up to 11 dB below its stronger one.
constexpr double kWeakestTwin = 0.28;
// Harmonics of a stronger line make no frequency of their own: a clipped
// tone's up to the eighth, a hum's all of them, within 1.5 % or two bins.
constexpr int kToneHarmonics = 8;
constexpr double kHarmonicShare = 0.015;
constexpr uint32_t kHarmonicHz = 4;
// A hum's fundamental lies above the DC of a line.
constexpr uint32_t kLowestHumHz = 20;
// A line this many main lobes of the burst's length away from the stronger
// one is no side lobe of it.
constexpr double kLobesApart = 2.5;

// Calls visit(peak bin) for each region of values above `threshold` that
// ends below kRegionEndFactor x threshold, in bin order, while visit returns
// true; the peak is the region's first largest value. A region open at the
// last bin is dropped.
template <typename Visit>
void forEachRegion(const int16_t* spectrum, int32_t threshold, Visit&& visit) {
  bool inRegion = false;
  int start = 0;
  const double endLevel = kRegionEndFactor * threshold;
  for (int k = 0; k < kSpectrumBins; ++k) {
    if (!inRegion && spectrum[k] > threshold) {
      inRegion = true;
      start = k;
    } else if (inRegion && spectrum[k] < endLevel) {
      inRegion = false;
      int peak = start;
      for (int b = start + 1; b < k; ++b) {
        if (spectrum[b] > spectrum[peak]) peak = b;
      }
      if (!visit(peak)) return;
    }
  }
}

bool inToneRange(uint32_t f) { return f > kLowestHz && f < kHighestHz; }

uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

bool isHarmonicOf(uint32_t f, uint32_t fundamental, int harmonics) {
  if (fundamental == 0) return false;
  for (int k = 2; k <= harmonics; ++k) {
    const uint32_t h = fundamental * static_cast<uint32_t>(k);
    if (distance(f, h) <= std::max<double>(kHarmonicHz, kHarmonicShare * h)) return true;
  }
  return false;
}

// The median of the values over the bins of kLowestHz..kHighestHz among the
// first `bins`, and their largest; false when there are none.
bool rangeLevels(const int16_t* spectrum, int bins, int32_t* median, int32_t* largest) {
  std::vector<int16_t> values;
  for (int k = 0; k < bins; ++k) {
    const uint32_t f = binFrequency(k);
    if (f >= kLowestHz && f <= kHighestHz) values.push_back(spectrum[k]);
  }
  if (values.empty()) return false;
  *largest = *std::max_element(values.begin(), values.end());
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  *median = *middle;
  return true;
}

// The second frequency of a dual tone whose weaker frequency lay below the
// peak threshold (twist, or an echo that weakens one frequency): the
// strongest line down to kWeakestTwin of the first peak that stands clear of
// the spectrum around it, is no side lobe of the first peak and no harmonic
// of it or of a hum below the tone range. 1 when it was appended to peaks.
int findWeakerTwin(const int16_t* spectrum, int bins, uint32_t samples, int32_t median, FREQ_PEAK* peaks) {
  const uint32_t first = peaks[0].frequency;
  const auto threshold = static_cast<int32_t>(kWeakestTwin * peaks[0].magnitude);
  uint32_t hum = 0;
  int16_t humLevel = 0;
  for (int k = 0; k < bins && binFrequency(k) <= kLowestHz; ++k) {
    if (binFrequency(k) >= kLowestHumHz && spectrum[k] > humLevel) {
      humLevel = spectrum[k];
      hum = binFrequency(k);
    }
  }
  if (humLevel <= threshold) hum = 0;
  const double apart = std::max<double>(kMinPeakDistanceHz, kLobesApart * kSampleRate / samples);
  int best = -1;
  forEachRegion(spectrum, threshold, [&](int peak) {
    const uint32_t f = binFrequency(peak);
    if (inToneRange(f) && spectrum[peak] >= kLeastPeakOverMedian * median && distance(f, first) > apart &&
        !isHarmonicOf(f, first, kToneHarmonics) &&
        !isHarmonicOf(f, hum, static_cast<int>(kHighestHz / std::max(hum, 1u))) &&
        (best < 0 || spectrum[peak] > spectrum[best]))
      best = peak;
    return true;
  });
  if (best < 0) return 0;
  // In bin order, as the peaks are found.
  const FREQ_PEAK twin{static_cast<uint16_t>(binFrequency(best)),
                       static_cast<uint16_t>(std::max<int16_t>(spectrum[best], 0))};
  peaks[1] = twin;
  if (twin.frequency < first) std::swap(peaks[0], peaks[1]);
  return 1;
}

}  // namespace

int peakThreshold(const int16_t* spectrum) {
  int32_t largest = 0;
  for (int k = 0; k < kSpectrumBins; ++k) {
    const uint32_t f = binFrequency(k);
    if (f >= kLowestHz && f <= kHighestHz) largest = std::max<int32_t>(largest, spectrum[k]);
  }
  if (largest < kSmallestMaximum) largest = 0;
  return largest / 2;
}

int pickSpectrumPeaks(const int16_t* spectrum, int32_t threshold, int32_t maxPeaks, FREQ_PEAK* peaks) {
  maxPeaks = std::clamp(maxPeaks, 0, TONE_MAX_PEAKS);
  // The first maxPeaks regions whose peaks lie between kLowestHz and
  // kHighestHz: below them lie hum and its harmonics, and the DC of a line,
  // which are no tone frequencies and take no place of one.
  std::array<int, TONE_MAX_PEAKS> best{};
  int recorded = 0;
  if (maxPeaks > 0) {
    forEachRegion(spectrum, threshold, [&](int peak) {
      if (inToneRange(binFrequency(peak))) best[recorded++] = peak;
      return recorded < maxPeaks;
    });
  }

  int accepted = 0;
  for (int r = 0; r < recorded; ++r) {
    const uint32_t f = binFrequency(best[r]);
    bool tooClose = false;
    for (int p = 0; p < accepted; ++p) tooClose |= distance(f, peaks[p].frequency) <= kMinPeakDistanceHz;
    if (tooClose) continue;
    peaks[accepted].frequency = static_cast<uint16_t>(f);
    peaks[accepted].magnitude = static_cast<uint16_t>(std::max<int16_t>(spectrum[best[r]], 0));
    ++accepted;
  }
  return accepted;
}

int measureFrequencies(std::FILE* file, int32_t sampleCount, FREQ_PEAK* peaks, const TONE_BURST* bursts,
                       int32_t burstCount, int16_t* spectrumTrace) {
  clearFrequencyPeaks(peaks);
  if (burstCount <= 0) return 0;
  // The second burst is clear of the recording's start; a zero-length second
  // burst only marks the end of the recording and carries no tone.
  const TONE_BURST& burst = burstCount >= 2 && bursts[1].lengthSamples != 0 ? bursts[1] : bursts[0];
  if (burst.lengthSamples == 0 || sampleCount <= 0) return 0;

  const uint32_t requested = std::min<uint32_t>(burst.lengthSamples, kSpectrumLength);
  std::array<uint8_t, size_t(kSpectrumLength) * 2> bytes{};
  if (fseeko(file, static_cast<off_t>(burst.startSample) * 2, SEEK_SET) != 0) return 0;
  const size_t read = std::fread(bytes.data(), 2, requested, file);
  if (read == 0) return 0;

  std::array<int16_t, kSpectrumLength> values{};
  for (size_t i = 0; i < read; ++i) values[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  if (fftMagnitude(kSpectrumLog2, values.data()) == 0) return 0;

  // Magnitudes scaled to a full block of samples; only the bins below half
  // the samples read carry the burst, the others stay 0.
  std::array<int16_t, kSpectrumLength> spectrum{};
  const float count = static_cast<float>(requested);
  const int bins = std::min(static_cast<int>(read / 2), kSpectrumBins);
  for (int k = 0; k < bins; ++k) {
    const float s = static_cast<float>(values[k]) * static_cast<float>(kSpectrumLength) / count;
    spectrum[k] = static_cast<int16_t>(std::min(s, 32767.0f));
  }
  if (spectrumTrace != nullptr) std::copy(spectrum.begin(), spectrum.end(), spectrumTrace);

  // A stretch of noise alone has no frequency.
  int32_t median = 0;
  int32_t largest = 0;
  if (!rangeLevels(spectrum.data(), bins, &median, &largest) || largest < kLeastPeakOverMedian * median) return 0;
  int found = pickSpectrumPeaks(spectrum.data(), peakThreshold(spectrum.data()), TONE_MAX_PEAKS, peaks);
  if (found == 1) found += findWeakerTwin(spectrum.data(), bins, static_cast<uint32_t>(read), median, peaks);
  return found;
}

}  // namespace kl::tone
