// ZRCalcFSKSize and ZRCreateFSKLinear: an on-hook caller-ID burst in 1200
// bit/s FSK (mark about 1300 Hz, space about 2100 Hz) as 16-bit linear
// samples at 8000 samples a second.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "kldspdll/klcallerid.h"
#include "kldspdll/klstatus.h"

namespace {

constexpr int kTableSize = 2048;  // one period of the carrier table
constexpr double kLevel = 0.1414;
constexpr double kFullScale = 32767;
constexpr int kSamplesPerMs = 8;
constexpr int32_t kMaxAlertMs = kTableSize / kSamplesPerMs;  // the whole alerting table
constexpr int kTailSamples = 800;

// Seizure: 19 words of alternating bits starting with a 1; marks: 12 words of 1.
constexpr uint16_t kSeizureWord = 0x5555;
constexpr int kSeizureWords = 19;
constexpr uint16_t kMarkWord = 0xFFFF;
constexpr int kMarkWords = 12;
constexpr int kPreambleBits = 16 * (kSeizureWords + kMarkWords);  // 496

constexpr uint16_t kPatternMask = 0xFFFF;
constexpr uint16_t kFrameMask = 0x03FF;  // start bit, eight data bits, stop bit

// Table steps per sample: 1300.78125 Hz for a 1, 2101.5625 Hz for a 0.
constexpr int kMarkStep = 333;
constexpr int kSpaceStep = 538;
// Samples per bit, cycling: 20 samples every 3 bits.
constexpr int kSamplesPerBit[3] = {7, 7, 6};

// Periods of the two alerting tones over the table (2128.90625 Hz and 2750 Hz).
constexpr int kAlertPeriodsLow = 545;
constexpr int kAlertPeriodsHigh = 704;

using SampleTable = std::array<int16_t, kTableSize>;

// The carrier at the burst's level, one period: entry k is the single-precision
// cosine of 2k x 0.00153398076171875 scaled and truncated toward zero.
const SampleTable& carrierTable() {
  static const SampleTable table = [] {
    SampleTable t{};
    for (int k = 0; k < kTableSize; ++k) {
      const float c = static_cast<float>(std::cos(2.0 * k * 0.00153398076171875));
      t[k] = static_cast<int16_t>(c * kLevel * kFullScale);
    }
    return t;
  }();
  return table;
}

// The dual-tone alerting signal: two cosines of the burst's level, both from
// phase 0, summed and truncated toward zero. Both complete whole periods, so
// the table ends where it began.
const SampleTable& alertingTable() {
  static const SampleTable table = [] {
    SampleTable t{};
    const double amplitude = kLevel * kFullScale;
    const double radiansPerStep = 2.0 * M_PI / kTableSize;
    for (int n = 0; n < kTableSize; ++n) {
      const double low = std::cos(radiansPerStep * ((kAlertPeriodsLow * n) % kTableSize));
      const double high = std::cos(radiansPerStep * ((kAlertPeriodsHigh * n) % kTableSize));
      t[n] = static_cast<int16_t>(amplitude * low + amplitude * high);
    }
    return t;
  }();
  return table;
}

// Size in bytes of a burst: the modulated bits at 20 samples every 3 bits,
// alert and silence, and the tail. Empty for arguments outside the
// generator's range.
std::optional<int32_t> burstBytes(int32_t count, int32_t alert, int32_t silence) {
  if (count < 1 || alert < 0 || alert > kMaxAlertMs || silence < 0) return std::nullopt;
  const int64_t modulated = 20 * (kPreambleBits + 10 * int64_t{count}) / 3;
  const int64_t samples = modulated + kSamplesPerMs * (int64_t{alert} + silence);
  const int64_t bytes = 2 * samples + long(2) * kTailSamples;
  if (bytes > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(bytes);
}

// Phase-continuous modulator: the phase and the samples-per-bit cycle run on
// from word to word and from run to run.
class FskModulator {
 public:
  explicit FskModulator(int16_t* out) : out_(out) {}

  // Sends the bits of each word from bit 0 upward while `mask` has them set.
  void run(const uint16_t* words, int count, uint16_t mask) {
    for (int i = 0; i < count; ++i) {
      for (int bit = 0; bit < 16 && ((mask >> bit) & 1u) != 0; ++bit) send((words[i] >> bit) & 1u);
    }
  }
  void repeat(uint16_t word, int count, uint16_t mask) {
    for (int i = 0; i < count; ++i) run(&word, 1, mask);
  }

 private:
  void send(bool one) {
    const SampleTable& carrier = carrierTable();
    const int samples = kSamplesPerBit[bits_++ % 3];
    const int step = one ? kMarkStep : kSpaceStep;
    for (int s = 0; s < samples; ++s) {
      *out_++ = carrier[phase_];
      phase_ = (phase_ + step) % kTableSize;
    }
  }

  int16_t* out_;
  int phase_ = 0;
  uint32_t bits_ = 0;
};

}  // namespace

extern "C" int32_t ZRCalcFSKSize(int32_t count, int32_t alert, int32_t silence) {
  return burstBytes(count, alert, silence).value_or(0);
}

extern "C" uint32_t ZRCreateFSKLinear(uint16_t* words, int32_t count, int16_t* destination, int32_t alert,
                                      int32_t silence) {
  const std::optional<int32_t> bytes = burstBytes(count, alert, silence);
  if (!words || !destination || !bytes) return KL_RET_INVALID_PARAM;

  // The checksum makes the message bytes and itself add up to 0 modulo 256;
  // it is stored as a signed byte widened to 16 bits.
  uint8_t sum = 0;
  for (int32_t i = 0; i + 1 < count; ++i) sum = static_cast<uint8_t>(sum + (words[i] & 0xFF));
  words[count - 1] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(-sum)));

  // Frame in place: start bit 0 in bit 0, the byte in bits 1-8, stop bit 1 in bit 9.
  for (int32_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>((words[i] | 0x0100) << 1);

  std::memset(destination, 0, static_cast<size_t>(*bytes));
  int16_t* at = destination;
  if (alert != 0) {
    std::memcpy(at, alertingTable().data(), sizeof(int16_t) * kSamplesPerMs * alert);
  }
  at += kSamplesPerMs * (static_cast<size_t>(alert) + static_cast<size_t>(silence));

  FskModulator modulator(at);
  modulator.repeat(kSeizureWord, kSeizureWords, kPatternMask);
  modulator.repeat(kMarkWord, kMarkWords, kPatternMask);
  modulator.run(words, count, kFrameMask);
  return 0;
}
