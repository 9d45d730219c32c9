/*
 * Plays a dial string out in 20 ms steps: start() loads the characters and settings, nextChar()
 * turns the front character into a wait, and step() runs that wait out before fetching another. A
 * tone wait mixes DTMF into the outgoing frame, while pauses, flashes and pulses share one
 * countdown and change the hook through the setHook callback.
 */
#include "dialler.h"

#include <cctype>
#include <cmath>

namespace kl::sim::board {

Dialler::Dialler(std::function<void(bool)> setHook) : setHook_(std::move(setHook)) {}

void Dialler::start(const std::vector<uint16_t>& chars, const DialSettings& s) {
  s_ = s;
  chars_.clear();
  for (uint16_t c : chars) chars_.push_back(char(c & 0xFF));
  dtmf_.clear();
  dtmf_.setTiming(s.toneOnMs, s.toneOffMs);
  double low = line::amplitudeToDbm0(s.lowAmplitude);
  // The default amplitudes 7300 and 9190 have a ratio of 1.259, so the twist is 2 dB. The same 2
  // dB is used when either amplitude is zero and the ratio has no usable logarithm.
  double twist = s.lowAmplitude > 0 && s.highAmplitude > 0 ? 20.0 * std::log10(s.highAmplitude / s.lowAmplitude) : 2.0;
  dtmf_.setLevel(low, twist);
  active_ = true;
  pulseMode_ = false;
  wait_ = Wait::None;
  waitMs_ = 0;
}

void Dialler::stop() {
  if (!active_) return;
  // Of the waits, a flash and a pulse break are the two that hold the hook open, so these close it
  // again.
  if (wait_ == Wait::Flash || wait_ == Wait::PulseBreak) setHook_(true);
  dtmf_.clear();
  chars_.clear();
  active_ = false;
  wait_ = Wait::None;
}

// Starts the next character; false when the string is done.
bool Dialler::nextChar() {
  while (!chars_.empty()) {
    char c = chars_.front();
    chars_.pop_front();
    char u = char(std::toupper(static_cast<unsigned char>(c)));
    // The configurable characters are compared first and unchanged, so a setting that reuses a
    // digit or mode letter takes precedence.
    if (c == s_.pauseChar) {
      wait_ = Wait::Silence;
      waitMs_ = s_.pauseMs;
      return true;
    }
    if (c == s_.flashChar) {
      setHook_(false);
      wait_ = Wait::Flash;
      waitMs_ = s_.flashMs;
      return true;
    }
    if (u == 'P') {
      pulseMode_ = true;
      continue;
    }
    if (u == 'T') {
      pulseMode_ = false;
      continue;
    }
    bool digit = (u >= '0' && u <= '9');
    if (pulseMode_ && digit) {
      // Zero is sent as ten pulses; '3' is sent as three.
      pulsesLeft_ = u == '0' ? 10 : u - '0';
      setHook_(false);
      wait_ = Wait::PulseBreak;
      waitMs_ = s_.pulseBreakMs;
      return true;
    }
    if (digit || u == '*' || u == '#' || (u >= 'A' && u <= 'D')) {
      dtmf_.send(std::string(1, u));
      wait_ = Wait::Tone;
      return true;
    }
    // Wait and mode characters of the host ('W', 'L', 'I', 'X', 'M', ...) pass without effect.
  }
  return false;
}

bool Dialler::step(line::Frame& tx) {
  if (!active_) return false;
  for (;;) {
    if (wait_ == Wait::None) {
      // Completion is reported on the step after the last wait has ended; an empty string
      // completes on its first step.
      if (!nextChar()) {
        active_ = false;
        return true;
      }
    }
    switch (wait_) {
      case Wait::Tone:
        dtmf_.mixNext(tx);
        if (!dtmf_.busy()) wait_ = Wait::None;
        return false;
      case Wait::Silence:
      case Wait::Flash:
      case Wait::PulseBreak:
      case Wait::PulseMake:
        waitMs_ -= line::kFrameMs;
        if (waitMs_ > 0) return false;
        if (wait_ == Wait::Flash) {
          setHook_(true);
          wait_ = Wait::None;
        } else if (wait_ == Wait::PulseBreak) {
          setHook_(true);
          wait_ = Wait::PulseMake;
          // The decrement counts the break just ended: for '2' it leaves 1 and a short make
          // follows, then 0 and the longer gap between digits.
          waitMs_ = --pulsesLeft_ > 0 ? s_.pulseMakeMs : s_.pulseGapMs;
        } else if (wait_ == Wait::PulseMake && pulsesLeft_ > 0) {
          setHook_(false);
          wait_ = Wait::PulseBreak;
          waitMs_ = s_.pulseBreakMs;
        } else {
          wait_ = Wait::None;
        }
        return false;
      case Wait::None:
        break;
    }
  }
}

}  // namespace kl::sim::board
