#include "sim/line/connect_detector.h"

#include <algorithm>

namespace kl::sim::line {

namespace {
constexpr uint16_t kRingback1 = 254;
constexpr uint16_t kRingback2 = 256;
constexpr double kFaxPurity = 0.7;
// A frame whose power lies in one or two tones (known to the records or
// not: a congestion tone the records do not describe) is no speech.
constexpr double kTonePurity = 0.75;
// Margin on the ringback record's longest pause before ringback counts as stopped.
constexpr uint32_t kCadenceMarginMs = 300;
}  // namespace

ConnectDetector::ConnectDetector(Report report) : report_(std::move(report)) {}

void ConnectDetector::arm(bool on) {
  armed_ = on;
  ms_ = 0;
  ringbackSeen_ = false;
  faxMs_ = 0;
  speaking_ = false;
}

void ConnectDetector::report(ConnectKind k) {
  armed_ = false;
  report_(k);
}

void ConnectDetector::onReversal() {
  if (armed_) report(ConnectKind::Loop);
}

void ConnectDetector::onTone(const ToneRecord& r) {
  if (!armed_ || (r.signalName != kRingback1 && r.signalName != kRingback2)) return;
  ringbackSeen_ = true;
  lastRingbackMs_ = ms_;
  uint32_t off = 0;
  for (const auto& e : r.cadence) off = std::max<uint32_t>(off, e.loMax);
  ringbackOffMax_ = off ? off : 5200;
  speaking_ = false;
}

void ConnectDetector::process(const Spectrum& sp, bool knownTone, bool ringback) {
  if (!armed_) return;
  ms_ += kFrameMs;
  if (ringback && ringbackSeen_) lastRingbackMs_ = ms_;
  bool fax = sp.frameLevel() >= speechThreshold_ && (sp.peakShare(2100, toneTolerance(2100)) >= kFaxPurity ||
                                                     sp.peakShare(1100, toneTolerance(1100)) >= kFaxPurity);
  faxMs_ = fax ? faxMs_ + kFrameMs : 0;
  if (faxMs_ >= kFaxToneMs) return report(ConnectKind::Fax);

  const bool tone = knownTone || sp.toneShare() >= kTonePurity;
  bool speech = !fax && !tone && sp.frameLevel() >= speechThreshold_;
  if (speech) {
    if (!speaking_) {
      speaking_ = true;
      speechStartMs_ = ms_;
    }
    lastSpeechMs_ = ms_;
    if (ms_ - speechStartMs_ >= kMachineMs) return report(ConnectKind::Machine);
  } else if (speaking_ && ms_ - lastSpeechMs_ >= kPauseMs) {
    speaking_ = false;
    // A short utterance followed by a pause: a person.
    if (lastSpeechMs_ - speechStartMs_ >= 100) return report(ConnectKind::Voice);
  }
  if (ringbackSeen_ && !speaking_ && ms_ - lastRingbackMs_ > ringbackOffMax_ + kCadenceMarginMs)
    report(ConnectKind::CadenceBreak);
}

}  // namespace kl::sim::line
