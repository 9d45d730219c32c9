// Frequency measurement of one burst: spectrum, threshold and peak picking.
#include <sys/types.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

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
  std::array<int, TONE_MAX_PEAKS> starts{};
  std::array<int, TONE_MAX_PEAKS> lengths{};
  int recorded = 0;
  bool inRegion = false;
  int start = 0;
  const double endLevel = kRegionEndFactor * threshold;
  for (int k = 0; k < kSpectrumBins; ++k) {
    if (!inRegion && spectrum[k] > threshold) {
      inRegion = true;
      start = k;
      if (recorded < maxPeaks) starts[recorded] = k;
    } else if (inRegion && spectrum[k] < endLevel) {
      inRegion = false;
      if (recorded < maxPeaks) {
        lengths[recorded] = k - start;
        ++recorded;
      }
    }
  }

  int accepted = 0;
  for (int r = 0; r < recorded; ++r) {
    int best = starts[r];
    for (int k = starts[r] + 1; k < starts[r] + lengths[r]; ++k) {
      if (spectrum[k] > spectrum[best]) best = k;
    }
    const uint32_t f = binFrequency(best);
    if (f >= kHighestHz || f <= kLowestHz) continue;
    bool tooClose = false;
    for (int p = 0; p < accepted; ++p) {
      const uint32_t other = peaks[p].frequency;
      if ((f > other ? f - other : other - f) <= kMinPeakDistanceHz) tooClose = true;
    }
    if (tooClose) continue;
    peaks[accepted].frequency = static_cast<uint16_t>(f);
    peaks[accepted].magnitude = static_cast<uint16_t>(std::max<int16_t>(spectrum[best], 0));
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

  return pickSpectrumPeaks(spectrum.data(), peakThreshold(spectrum.data()), TONE_MAX_PEAKS, peaks);
}

}  // namespace kl::tone
