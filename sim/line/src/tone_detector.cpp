/*
 * Recognises tones described by records, one per slot, from a stream of spectra. process() must be
 * called once per audio frame, as durations are counted in steps of kFrame. For a plain record,
 * sounding() decides whether the tone is present and stepCadence() times its on and off runs; a
 * kSitType record goes to stepSequence(), which follows its frequencies one after another. Both
 * report through onMatch_. Slots advance independently, so several may match the same audio.
 */
#include "sim/line/tone_detector.h"

#include <algorithm>
#include <cmath>

namespace kl::sim::line {

namespace {
constexpr uint32_t kFrame = kFrameMs;
// A sequenced tone may pause this long between its elements.
constexpr uint32_t kSequenceGapMs = 80;
// Share of the in-band power the record's frequencies must hold together, and
// each of them alone.
constexpr double kPurity = 0.75;
constexpr double kComponent = 0.08;
constexpr double kSequencePurity = 0.6;

// Allows one frame of error at either end, since runs are measured in whole frames. A max of 0
// means no upper limit.
bool inRange(uint32_t v, uint16_t min, uint16_t max) {
  return v + kFrame >= min && (max == 0 || v <= uint32_t(max) + kFrame);
}
}  // namespace

ToneRecord ToneRecord::fromWords(std::span<const uint16_t> w) {
  ToneRecord r;
  // Words past the end of the span read as 0, so a short record leaves its remaining fields zero.
  auto at = [&](size_t i) -> uint16_t { return i < w.size() ? w[i] : 0; };
  r.slot = at(0);
  r.signalName = at(1);
  r.signalType = at(2);
  r.cycles = at(3);
  for (size_t i = 0; i < 3; ++i) r.freq[i] = at(4 + i);
  for (size_t e = 0; e < 3; ++e) r.cadence[e] = {at(7 + 4 * e), at(8 + 4 * e), at(9 + 4 * e), at(10 + 4 * e)};
  r.threshold = at(19);
  return r;
}

bool ToneRecord::defined() const {
  if (freq[0] == 0) return false;
  return signalName != 0 || slot >= ToneDetector::kFirstUserSlot;
}

ToneDetector::ToneDetector(Report onMatch) : onMatch_(std::move(onMatch)) {}

void ToneDetector::setRecord(unsigned slot, const ToneRecord& r) {
  if (slot >= kSlots) return;
  slots_[slot] = Slot{};
  slots_[slot].record = r;
  // The index wins over the number in the record, so defined() and the reported record agree with
  // the slot used.
  slots_[slot].record.slot = uint16_t(slot);
}

void ToneDetector::clearSlots(unsigned first, unsigned count) {
  for (unsigned s = first; s < kSlots && s < first + count; ++s) slots_[s] = Slot{};
}

void ToneDetector::restart() {
  for (auto& s : slots_) {
    // Keeps the record and drops all timing progress, so a tone already under way is timed afresh.
    ToneRecord r = s.record;
    s = Slot{};
    s.record = r;
  }
}

bool ToneDetector::sounding(const Slot& s, const Spectrum& sp) const {
  const ToneRecord& r = s.record;
  double threshold = r.threshold ? r.threshold : kDefaultThreshold;
  // The frame itself must carry the tone, not only the window's tail of it.
  if (sp.frameLevel() < threshold || sp.frameLevel() < 0.5 * sp.windowLevel()) return false;
  double total = 0.0;
  bool tonal = false;
  std::vector<double> found;
  for (uint16_t f : r.freq) {
    if (f == 0 || f == ToneRecord::kWideBand) continue;
    tonal = true;
    double at = 0.0;
    double share = sp.peakShare(f, toneTolerance(f), &at);
    // Shares of 0.70 and 0.10 pass with a total of 0.80. Shares of 0.85 and 0.05 fail here,
    // because one frequency is nearly absent.
    if (share < kComponent) return false;
    // Each frequency of the record needs a peak of its own.
    for (double other : found)
      if (std::abs(other - at) < 2.0 * Spectrum::kBinHz) return false;
    found.push_back(at);
    total += share;
  }
  // A record with only wide-band entries has no frequency to check, so the level alone decides.
  return !tonal || total >= kPurity;
}

// On/off runs of a cadenced tone, matched against the elements from the end.
bool ToneDetector::matchesTail(const Slot& s) const {
  const ToneRecord& r = s.record;
  std::vector<ToneRecord::Element> elems;
  for (const auto& e : r.cadence)
    if (e.used()) elems.push_back(e);
  if (elems.empty()) elems.push_back({1, 0, 0, 0});
  unsigned cycles = std::max<unsigned>(1, r.cycles);
  size_t ons = elems.size() * cycles;
  size_t need = 2 * ons - 1;  // the last element's off run is not waited for
  if (s.runs.size() < need) return false;
  // Called when an on run has just ended, so runs reads on, off, on and so on, with an on run
  // last. One element with two cycles gives ons = 2 and need = 3: on, off, on.
  size_t base = s.runs.size() - need;
  for (size_t i = 0; i < ons; ++i) {
    const auto& e = elems[i % elems.size()];
    if (!inRange(s.runs[base + 2 * i], e.hiMin, e.hiMax)) return false;
    if (i + 1 < ons && !inRange(s.runs[base + 2 * i + 1], e.loMin, e.loMax)) return false;
  }
  return true;
}

void ToneDetector::stepCadence(Slot& s, bool on) {
  const ToneRecord& r = s.record;
  const auto& first = r.cadence[0];
  // Only one element and no off limits: such a tone is reported while it sounds, not when it ends.
  bool continuous = !r.cadence[1].used() && !r.cadence[2].used() && first.loMin == 0 && first.loMax == 0;
  if (on == s.on) {
    s.runMs += kFrame;
  } else {
    // A run ended.
    if (s.on || !s.runs.empty()) s.runs.push_back(s.runMs);
    // Drops a whole on/off pair, so the list still begins with an on run.
    if (s.runs.size() > 40) s.runs.erase(s.runs.begin(), s.runs.begin() + 2);
    s.on = on;
    s.runMs = kFrame;
    s.continuousReported = false;
    if (!on && !continuous && matchesTail(s)) {
      // Bursts used for this match cannot count towards the next one. The off run that follows is
      // not recorded either, as the list is then empty.
      s.runs.clear();
      onMatch_(r);
    }
  }
  if (on && continuous && !s.continuousReported && s.runMs >= std::max<uint32_t>(first.hiMin, kFrame)) {
    s.continuousReported = true;
    onMatch_(r);
  }
}

// Tones whose elements sound one frequency after the other.
void ToneDetector::stepSequence(Slot& s, const Spectrum& sp) {
  const ToneRecord& r = s.record;
  double threshold = r.threshold ? r.threshold : kDefaultThreshold;
  int now = -1;
  double combined = 0.0;
  if (sp.frameLevel() >= threshold && sp.frameLevel() >= 0.5 * sp.windowLevel())
    for (int i = 0; i < 3; ++i) {
      if (!r.freq[size_t(i)]) continue;
      double share = sp.peakShare(r.freq[size_t(i)], toneTolerance(r.freq[size_t(i)]));
      combined += share;
      // An element is current only if its frequency dominates the frame; otherwise now stays -1
      // and the frame counts as a gap.
      if (share >= kSequencePurity) now = i;
    }
  // The tone sounds also while the window passes from one element to the
  // next and holds both of their frequencies.
  s.on = now >= 0 || combined >= kSequencePurity;
  int last = 0;
  for (int i = 0; i < 3; ++i)
    if (r.freq[size_t(i)]) last = i;
  auto elementOk = [&](int i) {
    const auto& e = r.cadence[size_t(i)];
    return !e.used() || inRange(s.sitOn[size_t(i)], e.hiMin, e.hiMax);
  };
  auto finish = [&] {
    // Reports only if the sequence has reached its last frequency with a fitting length. Either
    // way the slot goes back to waiting for element 0.
    if (s.sitElement == last && elementOk(last)) onMatch_(r);
    s.sitElement = -1;
  };
  if (s.sitElement >= 0 && now == s.sitElement) {
    s.sitOn[size_t(now)] += kFrame;
    s.sitGapMs = 0;
    return;
  }
  if (now < 0) {
    if (s.sitElement < 0) return;
    s.sitGapMs += kFrame;
    if (s.sitGapMs > kSequenceGapMs) finish();
    return;
  }
  // Elements must follow in order, each with a valid length. Going from element 0 straight to 2
  // falls through to finish(), which reports nothing and resets.
  if (s.sitElement >= 0 && now == s.sitElement + 1 && elementOk(s.sitElement)) {
    s.sitElement = now;
    s.sitOn[size_t(now)] = kFrame;
    s.sitGapMs = 0;
    return;
  }
  if (s.sitElement >= 0) finish();
  s.sitOn = {};
  s.sitGapMs = 0;
  // Only the first frequency can open a sequence, even directly after another one has ended.
  s.sitElement = now == 0 ? 0 : -1;
  if (now == 0) s.sitOn[0] = kFrame;
}

void ToneDetector::process(const Spectrum& sp) {
  for (auto& s : slots_) {
    if (!s.record.defined()) continue;
    if (s.record.signalType == ToneRecord::kSitType) {
      stepSequence(s, sp);
    } else {
      stepCadence(s, sounding(s, sp));
    }
  }
}

}  // namespace kl::sim::line
