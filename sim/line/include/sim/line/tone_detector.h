// Call-progress tone detection judged by downloaded tone records: up to three
// frequencies (4000 = wide band) and up to three on/off cadence elements,
// repeated a number of cycles. Each match is reported once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/line/spectrum.h"

namespace kl::sim::line {

// The 20-word tone record.
struct ToneRecord {
  uint16_t slot = 0, signalName = 0, signalType = 0, cycles = 0;
  std::array<uint16_t, 3> freq{};
  struct Element {
    uint16_t hiMin = 0, hiMax = 0, loMin = 0, loMax = 0;
    bool used() const { return hiMin || hiMax || loMin || loMax; }
  };
  std::array<Element, 3> cadence{};
  uint16_t threshold = 0;

  static constexpr uint16_t kWideBand = 4000;
  static constexpr uint16_t kSitType = 1;

  static ToneRecord fromWords(std::span<const uint16_t> w);
  // A record that can be detected: a frequency and, for call-progress slots,
  // a signal name (user tone slots report with whatever name they hold).
  bool defined() const;
};

class ToneDetector {
 public:
  static constexpr unsigned kSlots = 18;
  static constexpr unsigned kFirstUserSlot = 15;
  // Level below which nothing is a tone when a record gives no threshold.
  static constexpr double kDefaultThreshold = 100.0;

  using Report = std::function<void(const ToneRecord&)>;
  explicit ToneDetector(Report onMatch);

  void setRecord(unsigned slot, const ToneRecord& r);
  void clearSlots(unsigned first, unsigned count);
  const ToneRecord& record(unsigned slot) const { return slots_[slot].record; }
  // Whether a slot's tone sounds in the current frame.
  bool present(unsigned slot) const { return slots_[slot].on; }
  // Starts every cadence afresh (the detector was off, or the line changed).
  void restart();

  // Analyses one frame whose spectrum is already in `spectrum`.
  void process(const Spectrum& spectrum);

 private:
  struct Slot {
    ToneRecord record;
    bool on = false;
    uint32_t runMs = 0;          // length of the current on or off run
    std::vector<uint32_t> runs;  // completed runs, alternating, newest last; first is an on run
    bool continuousReported = false;
    // Sequenced (SIT) tones: element in progress and its timing.
    int sitElement = -1;
    uint32_t sitGapMs = 0;
    std::array<uint32_t, 3> sitOn{};
  };

  bool sounding(const Slot& s, const Spectrum& sp) const;
  void stepCadence(Slot& s, bool on);
  void stepSequence(Slot& s, const Spectrum& sp);
  bool matchesTail(const Slot& s) const;

  Report onMatch_;
  std::array<Slot, kSlots> slots_{};
};

}  // namespace kl::sim::line
