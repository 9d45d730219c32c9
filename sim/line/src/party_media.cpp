/*
 * Generates the sound of a simulated party, one frame at a time. start() picks the kind and resets
 * all playback state, then each mixNext() adds the next frame to the caller's buffer and moves
 * pos_ on. Speech and file playback are computed from pos_, while beeps and fax tones run in
 * tone_, which keeps its own position. After stop(), mixNext() leaves the buffer untouched until
 * the next start().
 */
#include "sim/line/party_media.h"

#include <cmath>

namespace kl::sim::line {

namespace {

// Multiplies before dividing, so a rate that is not a multiple of 1000 loses less than one sample.
constexpr uint64_t ms(uint64_t v) { return v * kSampleRate / 1000; }

// Speech starts a moment after the line is picked up.
constexpr uint64_t kSpeechStart = ms(300);
constexpr uint64_t kHelloLength = ms(900);
constexpr uint64_t kGreetingLength = ms(5200);
constexpr uint64_t kSyllable = ms(240);  // syllable period
constexpr uint64_t kBeepLength = ms(500);

// The parse result is dropped, so the literals passed here must be valid; a bad one would yield a
// default ToneSpec.
ToneSpec toneOf(const char* text) {
  ToneSpec spec;
  parseToneSpec(text, spec);
  return spec;
}

}  // namespace

std::optional<MediaKind> mediaKindFromName(const std::string& name) {
  if (name == "silent") return MediaKind::Silent;
  if (name == "voice") return MediaKind::Voice;
  if (name == "machine") return MediaKind::Machine;
  if (name == "fax-cng") return MediaKind::FaxCalling;
  if (name == "fax-ced") return MediaKind::FaxAnswer;
  if (name == "file") return MediaKind::File;
  return std::nullopt;
}

void MediaSource::start(MediaKind kind, std::vector<int16_t> samples, bool loop) {
  kind_ = kind;
  running_ = true;
  pos_ = 0;
  samples_ = std::move(samples);
  loop_ = loop;
  // A fixed seed makes the breath noise the same on every run.
  seed_ = 12345;
  phase_ = 0.0;
  tone_.stop();
  speechEnd_ = 0;
  switch (kind) {
    case MediaKind::Voice:
      speechEnd_ = kSpeechStart + kHelloLength;
      break;
    case MediaKind::Machine:
      speechEnd_ = kSpeechStart + kGreetingLength;
      break;
    case MediaKind::FaxCalling:
      tone_.start(toneOf("-12 1100/500 0/3000"));
      break;
    case MediaKind::FaxAnswer:
      tone_.start(toneOf("-12 0/200 2100/3300 0/200 once"));
      break;
    default:
      break;
  }
}

void MediaSource::stop() {
  running_ = false;
  tone_.stop();
}

// A voiced sound with a gliding pitch, shaped into syllables.
void MediaSource::mixSpeech(Frame& out) {
  for (int i = 0; i < kFrameSamples; ++i) {
    uint64_t t = pos_ + uint64_t(i);
    if (t < kSpeechStart || t >= speechEnd_) continue;
    uint64_t inSyllable = (t - kSpeechStart) % kSyllable;
    double env = std::sin(M_PI * double(inSyllable) / double(kSyllable));
    // The squared half sine is 0 at both ends of a syllable and 1 in its middle, 120 ms in, so
    // syllables join without clicks.
    env = env * env;
    double pitch = 140.0 + 30.0 * std::sin(2.0 * M_PI * double(t) / double(ms(1700)));
    phase_ += 2.0 * M_PI * pitch / kSampleRate;
    // Whole turns can be removed because every harmonic uses an integer multiple of the phase.
    if (phase_ > 2.0 * M_PI) phase_ -= 2.0 * M_PI;
    double v = 0.0;
    // Harmonics weighted around two formants.
    for (int h = 1; h <= 20; ++h) {
      double f = pitch * h;
      double w =
          std::exp(-std::pow((f - 600.0) / 250.0, 2)) + 0.6 * std::exp(-std::pow((f - 1500.0) / 350.0, 2)) + 0.05;
      v += w * std::sin(phase_ * h);
    }
    seed_ = seed_ * 1103515245u + 12345u;
    double breath = (double((seed_ >> 16) & 0x7FFF) / 16384.0 - 1.0) * 0.05;
    out[i] = saturate(double(out[i]) + 2500.0 * env * (v * 0.5 + breath));
  }
}

void MediaSource::mixNext(Frame& out) {
  if (!running_) return;
  switch (kind_) {
    case MediaKind::Silent:
      break;
    case MediaKind::Voice:
      mixSpeech(out);
      break;
    case MediaKind::Machine: {
      mixSpeech(out);
      uint64_t beepAt = speechEnd_ + ms(400);
      // The greeting ends at 300 + 5200 = 5500 ms, so the beep is due at 5900 ms and starts with
      // the first frame at or after that. The upper bound keeps the finished tone from being
      // started again.
      if (pos_ + kFrameSamples > beepAt && pos_ < beepAt + kBeepLength) {
        if (!tone_.active() && pos_ >= beepAt) tone_.start(toneOf("-10 1000/500 once"));
      }
      tone_.mixNext(out);
      break;
    }
    case MediaKind::FaxCalling:
    case MediaKind::FaxAnswer:
      tone_.mixNext(out);
      break;
    case MediaKind::File: {
      // The empty check also protects the modulo below from a zero size. With 100 looped samples,
      // position 250 reads sample 50; without loop the rest is silence.
      for (int i = 0; i < kFrameSamples && !samples_.empty(); ++i) {
        uint64_t p = pos_ + uint64_t(i);
        if (p >= samples_.size()) {
          if (!loop_) break;
          p %= samples_.size();
        }
        out[i] = saturate(double(out[i]) + samples_[p]);
      }
      break;
    }
  }
  pos_ += kFrameSamples;
}

}  // namespace kl::sim::line
