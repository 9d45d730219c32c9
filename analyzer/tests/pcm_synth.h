// Synthesised 8 kHz recordings written for the analysis tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tone_synth.h"

namespace kl::tone::test {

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
    std::string path = (dir_ / name).string();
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
