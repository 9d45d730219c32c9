// Call-progress monitoring after dialling: tells how the far end answered
// from the line itself - a polarity reversal, a fax tone, a short greeting
// (a person), a long one (a machine), or ringback that stopped.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/line/spectrum.h"
#include "sim/line/tone_detector.h"

namespace kl::sim::line {

enum class ConnectKind : uint16_t { CadenceBreak = 1, Loop = 2, Voice = 3, Machine = 4, Fax = 18 };

class ConnectDetector {
 public:
  // Speech this long without a pause is a recorded greeting.
  static constexpr uint32_t kMachineMs = 2000;
  // A pause this long ends an utterance.
  static constexpr uint32_t kPauseMs = 500;
  // A fax tone this long is a fax.
  static constexpr uint32_t kFaxToneMs = 400;

  using Report = std::function<void(ConnectKind)>;
  explicit ConnectDetector(Report report);

  void arm(bool on);
  bool armed() const { return armed_; }
  // Level at or above which a frame that is no tone (known to the records
  // or not) counts as speech.
  void setSpeechThreshold(double level) { speechThreshold_ = level; }

  void onReversal();
  // A tone detector match (ringback records keep the monitor waiting).
  void onTone(const ToneRecord& r);
  // One frame: the spectrum, whether any tone record sounds in it and whether
  // a ringback record does.
  void process(const Spectrum& sp, bool knownTone, bool ringback);

 private:
  void report(ConnectKind k);

  Report report_;
  bool armed_ = false;
  double speechThreshold_ = 148.0;
  uint64_t ms_ = 0;
  bool ringbackSeen_ = false;
  uint64_t lastRingbackMs_ = 0;
  uint32_t ringbackOffMax_ = 5200;
  uint32_t faxMs_ = 0;
  bool speaking_ = false;
  uint64_t speechStartMs_ = 0, lastSpeechMs_ = 0;
};

}  // namespace kl::sim::line
