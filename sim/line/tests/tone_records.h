// Tone records of two countries, as a driver downloads them.
#pragma once

#include <vector>

#include "sim/line/tone_detector.h"

namespace kl::sim::line::test {

// Fills a twenty-word record: words 0-3 are the scalars, 4-6 the frequencies and 7-18 the cadence,
// while word 19 stays zero.
inline ToneRecord record(uint16_t slot, uint16_t name, uint16_t type, uint16_t cycles, std::array<uint16_t, 3> freq,
                         std::vector<uint16_t> cadence) {
  std::vector<uint16_t> w(20, 0);
  w[0] = slot;
  w[1] = name;
  w[2] = type;
  w[3] = cycles;
  for (size_t i = 0; i < 3; ++i) w[4 + i] = freq[i];
  // Cadence values past the twelfth are dropped and a shorter list leaves zeros behind it, so ten
  // values fill words 7-16.
  for (size_t i = 0; i < cadence.size() && i < 12; ++i) w[7 + i] = cadence[i];
  return ToneRecord::fromWords(w);
}

// Slot numbers may have gaps: 2 is left out here.
inline std::vector<ToneRecord> northAmericanRecords() {
  return {record(0, 250, 0, 1, {350, 440, 0}, {3000}),
          record(1, 254, 0, 1, {440, 480, 0}, {1400, 2600, 2800, 5200}),
          record(3, 253, 0, 2, {480, 620, 0}, {400, 600, 400, 600}),
          record(4, 255, 0, 2, {480, 620, 0}, {200, 300, 200, 300}),
          record(5, 258, 0, 1, {2060, 0, 0}, {2000}),
          record(6, 284, 1, 1, {950, 1400, 1750}, {210, 390, 0, 0, 210, 390, 0, 0, 210, 390})};
}

// Reuses slots 0, 1, 3 and 4 with the same names, but each record has one frequency, 425.
inline std::vector<ToneRecord> europeanRecords() {
  return {record(0, 250, 0, 1, {425, 0, 0}, {3000}), record(1, 254, 0, 1, {425, 0, 0}, {700, 1300, 3000, 5000}),
          record(3, 253, 0, 2, {425, 0, 0}, {400, 600, 400, 600}),
          record(4, 255, 0, 2, {425, 0, 0}, {200, 300, 200, 300})};
}

}  // namespace kl::sim::line::test
