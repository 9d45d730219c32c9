/*
 * Mixes a tone made of timed segments into successive frames, on top of what each frame already
 * holds. start copies the spec and enters its first segment. From then on mixNext moves time
 * forward, so a segment lasts for the samples asked for, not for a span of clock time.
 * enterSegment sets the segment index, the remaining samples and the generators together, which
 * keeps the three in step.
 */
#include "sim/line/tone_player.h"

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kl::sim::line {

// One spandsp generator per pair of frequencies of the current segment.
struct TonePlayer::Generators {
  std::vector<tone_gen_descriptor_t*> descriptors;
  std::vector<tone_gen_state_t*> states;

  Generators(const std::vector<int>& freqs, double level) {
    int l = int(std::lround(level));
    for (size_t i = 0; i < freqs.size(); i += 2) {
      // An odd last frequency sounds alone: {440, 480, 620} gives the pair 440+480, then 620 with
      // a second frequency and level of 0.
      int f2 = i + 1 < freqs.size() ? freqs[i + 1] : 0;
      // One very long on-period, repeated: the player times the segment itself.
      auto* d = tone_gen_descriptor_init(nullptr, freqs[i], l, f2, f2 ? l : 0, 1000000, 0, 0, 0, 1);
      descriptors.push_back(d);
      states.push_back(tone_gen_init(nullptr, d));
    }
  }
  ~Generators() {
    for (auto* s : states) tone_gen_free(s);
    for (auto* d : descriptors) tone_gen_descriptor_free(d);
  }
};

TonePlayer::TonePlayer() = default;
TonePlayer::~TonePlayer() = default;

void TonePlayer::start(const ToneSpec& spec) {
  spec_ = spec;
  active_ = !spec_.segments.empty();
  if (active_) enterSegment(0);
}

void TonePlayer::stop() {
  active_ = false;
  gens_.reset();
}

void TonePlayer::enterSegment(size_t index) {
  segment_ = index;
  const auto& seg = spec_.segments[index];
  // -1 marks a segment without end, which mixNext keeps apart from a count that has run down to 0.
  samplesLeft_ = seg.ms > 0 ? long(seg.ms) * kSampleRate / 1000 : -1;
  gens_ = seg.freqs.empty() ? nullptr : std::make_unique<Generators>(seg.freqs, spec_.levelDbm0);
}

void TonePlayer::mixNext(Frame& out) {
  int pos = 0;
  int16_t buf[kFrameSamples];
  // One frame may span several segments: with 40 samples left, those 40 are mixed, the next
  // segment is entered, and it carries on at position 40.
  while (active_ && pos < kFrameSamples) {
    int n = kFrameSamples - pos;
    if (samplesLeft_ >= 0) n = int(std::min<long>(n, samplesLeft_));
    if (gens_) {
      for (auto* s : gens_->states) {
        int got = tone_gen(s, buf, n);
        for (int i = 0; i < got; ++i) out[pos + i] = saturate(double(out[pos + i]) + buf[i]);
      }
    }
    pos += n;
    if (samplesLeft_ >= 0) {
      samplesLeft_ -= n;
      if (samplesLeft_ == 0) {
        size_t next = segment_ + 1;
        if (next >= spec_.segments.size()) {
          if (!spec_.repeat) {
            stop();
            break;
          }
          next = 0;
        }
        enterSegment(next);
      }
    }
  }
}

}  // namespace kl::sim::line
