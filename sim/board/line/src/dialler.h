// The DSP's dialler: a dial string played out one character at a time as
// DTMF (generator table timing and levels), pulses, pauses and flashes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "sim/line/dtmf.h"
#include "sim/line/line_port.h"

namespace kl::sim::board {

struct DialSettings {
  int toneOnMs = 100, toneOffMs = 50;
  double lowAmplitude = 7300, highAmplitude = 9190;  // peak, 16-bit linear
  char pauseChar = ',', flashChar = '&';
  int pauseMs = 2000, flashMs = 500;
  int pulseBreakMs = 60, pulseMakeMs = 40, pulseGapMs = 700;
};

class Dialler {
 public:
  // `setHook` opens (false) or closes (true) the channel's hook switch.
  explicit Dialler(std::function<void(bool)> setHook);

  void start(const std::vector<uint16_t>& chars, const DialSettings& s);
  // Abandons the string; the hook is left closed (off hook).
  void stop();
  bool active() const { return active_; }
  // One 20 ms step: adds DTMF into tx; true once the string is done.
  bool step(line::Frame& tx);

 private:
  bool nextChar();

  std::function<void(bool)> setHook_;
  line::DtmfSender dtmf_;
  DialSettings s_;
  std::deque<char> chars_;
  bool active_ = false;
  bool pulseMode_ = false;
  enum class Wait { None, Tone, Silence, Flash, PulseBreak, PulseMake } wait_ = Wait::None;
  int waitMs_ = 0;
  int pulsesLeft_ = 0;
};

}  // namespace kl::sim::board
