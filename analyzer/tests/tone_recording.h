// Recordings of call-progress tones made with spandsp's tone generator, as a
// line would deliver them: raw 16-bit little-endian PCM at 8000 samples per
// second, after a lead-in of silence.
#pragma once

#include <gtest/gtest.h>

#include <spandsp.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zranalyzer::test {

struct ToneSpec {
  int f1 = 0;
  int f2 = 0;  // 0: a single frequency
  int levelDbm0 = -13;
  int on1 = 0;  // cadence in ms; off1 = 0 makes the tone continuous
  int off1 = 0;
  int on2 = 0;
  int off2 = 0;
  int leadInMs = 300;
  int totalMs = 0;  // tone part of the recording
};

inline std::vector<int16_t> generateTone(const ToneSpec& spec) {
  std::vector<int16_t> samples(static_cast<size_t>(spec.leadInMs) * 8, 0);
  const size_t toneSamples = static_cast<size_t>(spec.totalMs) * 8;
  const bool continuous = spec.off1 == 0;
  tone_gen_descriptor_t* descriptor = tone_gen_descriptor_init(
      nullptr, spec.f1, spec.levelDbm0, spec.f2, spec.f2 ? spec.levelDbm0 : 0, continuous ? spec.totalMs : spec.on1,
      continuous ? 0 : spec.off1, spec.on2, spec.off2, continuous ? 0 : 1);
  tone_gen_state_t* state = tone_gen_init(nullptr, descriptor);
  std::vector<int16_t> tone(toneSamples, 0);
  size_t made = 0;
  while (made < toneSamples) {
    const int chunk = static_cast<int>(std::min<size_t>(toneSamples - made, 160));
    const int got = tone_gen(state, tone.data() + made, chunk);
    if (got <= 0) break;  // a continuous tone's end
    made += static_cast<size_t>(got);
  }
  tone_gen_free(state);
  tone_gen_descriptor_free(descriptor);
  samples.insert(samples.end(), tone.begin(), tone.end());
  return samples;
}

// Writes the samples to path; false when the file cannot be written.
inline bool writeRecording(const std::string& path, const std::vector<int16_t>& samples) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = true;
  for (int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    const unsigned char bytes[2] = {static_cast<unsigned char>(u & 0xFF), static_cast<unsigned char>(u >> 8)};
    ok = ok && std::fwrite(bytes, 1, 2, file) == 2;
  }
  return std::fclose(file) == 0 && ok;
}

}  // namespace zranalyzer::test
