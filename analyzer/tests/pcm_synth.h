// Synthesised 8 kHz recordings for the analysis tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace kl::tone::test {

// One stretch of a recording: the tones sounding (none = silence).
struct Segment {
  double ms;
  std::vector<double> hz;
};

inline std::vector<Segment> repeated(const std::vector<Segment>& cycle, int times) {
  std::vector<Segment> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), cycle.begin(), cycle.end());
  return out;
}

// Each tone at `amplitude`; with snrDb > 0, seeded white Gaussian noise over
// the whole recording at that ratio to the tone power.
inline std::vector<int16_t> synthesize(const std::vector<Segment>& segments, double amplitude = 8000, double snrDb = 0,
                                       unsigned seed = 1) {
  std::vector<double> samples;
  double tonePower = 0;
  for (const Segment& s : segments) {
    const size_t n = static_cast<size_t>(std::llround(s.ms * 8.0));
    const size_t base = samples.size();
    samples.resize(base + n, 0.0);
    for (double hz : s.hz) {
      for (size_t i = 0; i < n; ++i) {
        samples[base + i] += amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(base + i) / 8000.0);
      }
    }
    tonePower = std::max(tonePower, static_cast<double>(s.hz.size()) * amplitude * amplitude / 2);
  }
  if (snrDb > 0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, std::sqrt(tonePower / std::pow(10.0, snrDb / 10.0)));
    for (double& v : samples) v += noise(rng);
  }
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    out[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i], -32768.0, 32767.0)));
  }
  return out;
}

// A temporary directory for recordings, removed with the fixture.
class RecordingDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tone-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the samples as raw 16-bit little-endian PCM; returns the path.
  std::string write(const std::string& name, const std::vector<int16_t>& samples) {
    const std::string path = (dir_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    for (int16_t s : samples) {
      const auto u = static_cast<uint16_t>(s);
      const unsigned char bytes[2] = {static_cast<unsigned char>(u & 0xFF), static_cast<unsigned char>(u >> 8)};
      std::fwrite(bytes, 1, 2, f);
    }
    std::fclose(f);
    return path;
  }

  std::filesystem::path dir_;
};

}  // namespace kl::tone::test
