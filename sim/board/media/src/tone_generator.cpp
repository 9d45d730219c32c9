/*
 * Adds up to two sine waves to the caller's frames until a sample count runs out. start derives
 * phase steps, amplitudes and the count from the table, and mixNext carries the phases from frame
 * to frame so the waves have no jumps.
 */
#include "tone_generator.h"

#include <algorithm>
#include <cmath>

namespace kl::sim::board::media {

void ToneGenerator::start(std::span<const uint16_t> t) {
  // Entries beyond a short table read as 0.
  auto at = [&](size_t i) -> uint16_t { return i < t.size() ? t[i] : 0; };
  for (unsigned i = 0; i < 2; ++i) {
    unsigned hz = at(size_t(2) * i);
    double db = std::clamp<double>(int16_t(at(2 * i + 1)), -90.0, 3.0);
    c_[i] = Component{};
    // Any other frequency leaves the component silent, but the duration still runs.
    if (hz > 0 && hz < unsigned(line::kSampleRate) / 2) {
      c_[i].step = 2.0 * M_PI * hz / line::kSampleRate;
      c_[i].amplitude = line::dbm0ToAmplitude(db);
    }
  }
  samplesLeft_ = uint64_t(at(4)) * line::kSampleRate / 1000;
  active_ = true;
}

bool ToneGenerator::mixNext(line::Frame& out) {
  if (!active_) return false;
  size_t n = std::min<uint64_t>(samplesLeft_, out.size());
  for (size_t i = 0; i < n; ++i) {
    double v = 0.0;
    for (auto& c : c_) {
      if (c.amplitude == 0.0) continue;
      v += c.amplitude * std::sin(c.phase);
      c.phase += c.step;
      if (c.phase > 2.0 * M_PI) c.phase -= 2.0 * M_PI;
    }
    out[i] = line::saturate(out[i] + v);
  }
  samplesLeft_ -= n;
  if (samplesLeft_ > 0) return false;
  active_ = false;
  return true;
}

}  // namespace kl::sim::board::media
