/*
 * Sorts a line's audio into noise and silence frame by frame, and reports a change of state once
 * the new state has held for its minimum time. A state that then lasts as long as its limit is
 * reported once more. process() does the work; the settings it reads can be replaced between
 * frames without disturbing the running state, which restart() clears.
 */
#include "sim/line/activity_detector.h"

namespace kl::sim::line {

ActivitySettings ActivitySettings::fromWords(std::span<const uint16_t> w) {
  ActivitySettings s;
  if (w.size() < 6) return s;
  s.threshLo = w[0];
  s.minSilence = w[1];
  s.maxSilence = w[2];
  s.threshHi = w[3];
  s.minNoise = w[4];
  s.maxNoise = w[5];
  return s;
}

ActivityDetector::ActivityDetector(Report report) : report_(std::move(report)) {}

void ActivityDetector::setSettings(const ActivitySettings& s) {
  settings_ = s;
  silenceLimit_ = s.maxSilence;
  noiseLimit_ = s.maxNoise;
}

void ActivityDetector::restart() {
  state_ = candidate_ = State::Unknown;
  candidateMs_ = stateMs_ = 0;
  limitReported_ = false;
  levelSum_ = 0.0;
}

void ActivityDetector::process(const Frame& frame) {
  double level = rms(frame);
  // A level between the two thresholds keeps the current state, so small swings around one
  // threshold cause no change; before a first state is known it counts as silence.
  State seen = level >= settings_.threshHi   ? State::Noise
               : level <= settings_.threshLo ? State::Silence
                                             : (state_ == State::Unknown ? State::Silence : state_);
  stateMs_ += kFrameMs;
  if (seen == state_) {
    candidate_ = State::Unknown;
    candidateMs_ = 0;
  } else {
    if (seen != candidate_) {
      candidate_ = seen;
      candidateMs_ = 0;
      levelSum_ = 0.0;
    }
    candidateMs_ += kFrameMs;
    levelSum_ += level;
    uint32_t min = seen == State::Noise ? settings_.minNoise : settings_.minSilence;
    if (candidateMs_ >= min) {
      state_ = seen;
      // The candidate's time is carried into the new state, so the limit below runs from the first
      // differing frame, not from the report.
      stateMs_ = candidateMs_;
      limitReported_ = false;
      const uint32_t frames = candidateMs_ / kFrameMs;
      double mean = levelSum_ / frames;
      report_(seen == State::Noise ? ActivityEvent::NoiseOnset : ActivityEvent::SilenceOnset, mean);
      candidate_ = State::Unknown;
      candidateMs_ = 0;
    }
  }
  uint32_t limit = state_ == State::Noise ? noiseLimit_ : state_ == State::Silence ? silenceLimit_ : 0;
  if (!limitReported_ && limit > 0 && limit < kNoLimit && stateMs_ >= limit) {
    limitReported_ = true;
    report_(state_ == State::Noise ? ActivityEvent::NoiseLimit : ActivityEvent::SilenceLimit, level);
  }
}

}  // namespace kl::sim::line
