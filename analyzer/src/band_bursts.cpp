// Bursts found from the power in the tone's own band: each measured
// frequency is brought to 0 Hz and averaged over kBandWindow samples, the
// bands' powers are summed and averaged over kBeatWindow samples (which
// removes the beat of two close tones), and the burst levels lie between the
// recording's noise floor in those bands and each burst's own level, so that
// bursts at different levels (AGC, gain switching, changed paths) keep their
// boundaries.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <new>
#include <numbers>
#include <span>
#include <vector>

#include "analyzer/tone_analysis.h"
#include "burst_segmenter.h"
#include "level_histogram.h"

namespace kl::tone {
namespace {

constexpr uint32_t kBandWindow = 200;  // 25 ms: a band about 40 Hz wide
constexpr uint32_t kBeatWindow = 200;  // 25 ms: one period of a 40 Hz beat
// The tone's level must stand this far above the floor for a boundary to be
// told from the noise.
constexpr double kResolvableRatio = 12;
// Start and end levels as fractions of the way from the floor to a burst's
// level: over the rise of the two averages the start level comes as far after
// the rise's middle as the end level after the fall's, so the on and off
// times keep their length.
constexpr double kStartFraction = 0.49;
constexpr double kEndFraction = 0.19;
constexpr double kEndOverFloor = 4;  // the end level stays clear of the noise
constexpr double kToneQuantile = 0.9;
// A burst is a stretch above kEndOverFloor x the floor that rises above this
// fraction of the way from the floor to the tone's level (some 14 dB below
// it), and at least kLeastBurstOverFloor x the floor.
constexpr double kLeastBurstFraction = 0.04;
constexpr double kLeastBurstOverFloor = 8;
constexpr uint32_t kHalfMs = kSampleRate / 2000;

// Moving mean centred on each position of a finite sequence given in order:
// the mean at position c is that of the inputs c - lag .. c + lead there are.
template <typename T>
class CentredMean {
 public:
  explicit CentredMean(uint32_t width) : ring_(width), lead_(width / 2), lag_(width - 1 - width / 2) {}

  // Takes the next input; true with the mean of the position `lead` before it.
  bool push(const T& value, T* mean) {
    if (pushed_ >= ring_.size()) drop();
    ring_[pushed_ % ring_.size()] = value;
    sum_ += value;
    ++pushed_;
    if (pushed_ <= lead_) return false;
    *mean = sum_ / static_cast<double>(pushed_ - oldest_);
    ++emitted_;
    return true;
  }

  // After the last input: the means of the positions left, one per call.
  bool drain(T* mean) {
    if (emitted_ >= pushed_) return false;
    while (oldest_ + lag_ < emitted_) drop();
    *mean = sum_ / static_cast<double>(pushed_ - oldest_);
    ++emitted_;
    return true;
  }

 private:
  void drop() {
    sum_ -= ring_[oldest_ % ring_.size()];
    ++oldest_;
  }

  std::vector<T> ring_;
  uint64_t lead_, lag_;
  T sum_{};
  uint64_t pushed_ = 0, oldest_ = 0, emitted_ = 0;
};

// The summed band power of a recording, position by position.
class BandLevel {
 public:
  BandLevel(const FREQ_PEAK* peaks, int32_t count) : beat_(kBeatWindow) {
    for (int32_t i = 0; i < count; ++i) {
      step_.push_back(std::polar(1.0, -2 * std::numbers::pi * peaks[i].frequency / kSampleRate));
      turn_.push_back(1.0);
      band_.emplace_back(kBandWindow);
    }
  }

  double sampleEnergy() const { return sampleEnergy_; }

  // Reads the recording from its start; calls visit(position, level) for
  // every position while it returns true. False when the file cannot be read.
  template <typename Visit>
  bool scan(std::FILE* file, uint32_t sampleCount, Visit&& visit) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    std::array<uint8_t, kBlockSamples * 2> bytes{};
    uint32_t position = 0;
    for (uint32_t left = sampleCount; left > 0;) {
      const uint32_t want = std::min(left, kBlockSamples);
      if (std::fread(bytes.data(), 2, want, file) != want) return false;
      for (uint32_t i = 0; i < want; ++i) {
        const int16_t x = static_cast<int16_t>(bytes[2 * size_t(i)] | (bytes[2 * size_t(i) + 1] << 8));
        double level = 0;
        if (pushSample(x, &level) && !visit(position++, level)) return true;
      }
      left -= want;
    }
    double level = 0;
    while (drainBands(&level)) {
      if (!visit(position++, level)) return true;
    }
    while (beat_.drain(&level)) {
      if (!visit(position++, level)) return true;
    }
    return true;
  }

 private:
  bool pushSample(int16_t x, double* level) {
    sampleEnergy_ += static_cast<double>(x) * x;
    double power = 0;
    bool ready = false;
    for (size_t i = 0; i < band_.size(); ++i) {
      std::complex<double> mean;
      ready = band_[i].push(static_cast<double>(x) * turn_[i], &mean);
      power += std::norm(mean);
      turn_[i] *= step_[i];
    }
    // Keeps the rotation on the unit circle over long recordings.
    if (++sinceNormalised_ == 4096) {
      for (auto& t : turn_) t /= std::abs(t);
      sinceNormalised_ = 0;
    }
    return ready && beat_.push(power, level);
  }

  bool drainBands(double* level) {
    double power = 0;
    bool ready = false;
    for (auto& band : band_) {
      std::complex<double> mean;
      ready = band.drain(&mean);
      power += std::norm(mean);
    }
    return ready && beat_.push(power, level);
  }

  std::vector<std::complex<double>> step_, turn_;
  std::vector<CentredMean<std::complex<double>>> band_;
  CentredMean<double> beat_;
  int sinceNormalised_ = 0;
  double sampleEnergy_ = 0;
};

// The mean of the levels from first to last that lie at or above `from`.
template <typename It>
double loudMean(It first, It last, double from) {
  double sum = 0;
  uint64_t count = 0;
  for (It it = first; it != last; ++it) {
    if (*it >= from) {
      sum += *it;
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) : 0;
}

}  // namespace

int findBandBursts(std::FILE* file, uint32_t sampleCount, const FREQ_PEAK* peaks, int32_t peakCount, TONE_BURST* bursts,
                   int32_t maxBursts) {
  if (peakCount <= 0 || sampleCount == 0) return kBandUnavailable;
  peakCount = std::min(peakCount, TONE_MAX_PEAKS);

  // The band level of every position, read once.
  const std::unique_ptr<float[]> trace(new (std::nothrow) float[sampleCount]());
  if (!trace) return kBandUnavailable;
  const std::span<float> levels(trace.get(), sampleCount);
  double sampleEnergy = 0;
  double bandEnergy = 0;
  LevelHistogram histogram;
  {
    BandLevel level(peaks, peakCount);
    if (!level.scan(file, sampleCount, [&](uint32_t position, double p) {
          bandEnergy += p;
          histogram.add(p);
          if (position < levels.size()) levels[position] = static_cast<float>(p);
          return true;
        }))
      return kBandUnavailable;
    sampleEnergy = level.sampleEnergy();
  }
  // A tone leaves half its power in its band, white noise 1/kBandWindow of
  // its power in each band: what the bands do not hold twice over is noise.
  const double n = static_cast<double>(sampleCount);
  const double noise = std::max(0.0, sampleEnergy / n - 2 * bandEnergy / n);
  const double floor = noise * peakCount / kBandWindow;
  // The tone's level: the mean of the levels of its loud bursts, those above
  // half the loud tenth's (the histogram's steps alone would move the levels
  // found with the recording's length).
  const double tone = loudMean(levels.begin(), levels.end(), histogram.quantile(kToneQuantile) / 2);
  if (!(tone > 0) || tone < kResolvableRatio * floor) return kBandUnresolved;

  // Each stretch above the lowest end level that holds a burst is segmented
  // between the floor and its own level.
  const double lowestEnd = kEndOverFloor * floor;
  const double least = std::max(floor + kLeastBurstFraction * (tone - floor), kLeastBurstOverFloor * floor);
  BurstSegmenter segmenter(bursts, static_cast<uint16_t>(std::clamp(maxBursts, 0, 65535)));
  bool full = false;
  for (size_t at = 0; at < levels.size() && !full;) {
    size_t end = at;
    while (end < levels.size() && levels[end] >= lowestEnd) ++end;
    if (end == at) {
      full = !segmenter.step(static_cast<uint32_t>(at), false, true);
      ++at;
      continue;
    }
    const auto first = levels.begin() + static_cast<std::ptrdiff_t>(at);
    const auto last = levels.begin() + static_cast<std::ptrdiff_t>(end);
    // A stretch that never rises to the least burst level holds no burst.
    const double largest = *std::max_element(first, last);
    const double own = largest > least ? loudMean(first, last, largest / 2) : 0;
    const double start = own > 0 ? floor + kStartFraction * (own - floor) : largest + 1;
    const double stop = std::max(floor + kEndFraction * (own - floor), lowestEnd);
    for (; at < end && !full; ++at)
      full = !segmenter.step(static_cast<uint32_t>(at), levels[at] > start, levels[at] < stop);
  }
  const int count = segmenter.finish(sampleCount);
  // Half a millisecond more: truncated to whole ms, a length is then rounded,
  // so a tone of whole ms keeps its ms whichever sample it starts on.
  for (int i = 0; i < count; ++i) {
    TONE_BURST& b = bursts[i];
    if (b.lengthSamples != 0) b.lengthSamples = std::min(b.lengthSamples + kHalfMs, sampleCount - b.startSample);
  }
  burstsToMilliseconds(bursts, count);
  return count;
}

}  // namespace kl::tone
