// Audio on the simulated lines for end-to-end tests: voice data in each
// coding format, made and read here with codecs of our own choosing (never
// the simulated firmware's), tone measurements, and the line taps of the
// world's control (klsim) that put audio into a line and take what a line
// carries.
#pragma once

#include <unistd.h>

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <tool_runner.h>

#include "kl/clock.h"
#include "kldsp/kldsp_formats.h"
#include "sim/line/audio.h"
#include "tone_analysis.h"

namespace kl::test {

namespace sbt = kl::sim::board::testing;

// The coding formats under short names.
enum MediaFormat : uint16_t {
  kAlaw = KL_FMT_ALAW,
  kLinear = KL_FMT_LINEAR,
  kWavePcm = KL_FMT_WAVE_LINEAR,
  kWaveMulaw = KL_FMT_WAVE_MULAW,
  kWaveAlaw = KL_FMT_WAVE_ALAW,
  kWaveGsm = KL_FMT_WAVE_GSM,
  kMulaw = KL_FMT_MULAW,
  kAdpcm8k = KL_FMT_ADPCM8K,
  kGsmSlots = KL_FMT_GSM_SLOTS,
  kAdpcm6k = KL_FMT_ADPCM6K,
  kGsmBlocks = KL_FMT_GSM_BLOCKS,
};

inline bool IsWave(uint16_t f) { return f == kWavePcm || f == kWaveMulaw || f == kWaveAlaw || f == kWaveGsm; }
inline size_t HeaderBytes(uint16_t f) { return f == kWaveGsm ? 60 : IsWave(f) ? 44 : 0; }

// Bytes of one 20 ms frame of a format on the file side (a GSM block holds
// two frames: 65 bytes per 40 ms).
inline double BytesPerFrame(uint16_t f) {
  switch (f) {
    case kLinear:
    case kWavePcm:
      return 320;
    case kWaveGsm:
    case kGsmBlocks:
      return 32.5;
    case kGsmSlots:
      return 34;
    case kAdpcm8k:
      return 80;
    case kAdpcm6k:
      return 60;
    default:
      return 160;
  }
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}
inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A 44-byte WAVE header of one 8 kHz channel.
inline std::vector<uint8_t> WaveHeader(uint16_t tag, uint16_t bits, uint32_t dataBytes) {
  std::vector<uint8_t> h(44, 0);
  std::memcpy(h.data(), "RIFF", 4);
  Put32(h, 4, 36 + dataBytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  Put32(h, 16, 16);
  Put16(h, 20, tag);
  Put16(h, 22, 1);
  Put32(h, 24, 8000);
  Put32(h, 28, 8000u * bits / 8);
  Put16(h, 32, uint16_t(bits / 8));
  Put16(h, 34, bits);
  std::memcpy(h.data() + 36, "data", 4);
  Put32(h, 40, dataBytes);
  return h;
}

// Audio in a format, as a file of that format holds it. The GSM WAVE is the
// audio tool's own (an empty result when it is missing).
inline std::vector<uint8_t> Encode(uint16_t f, const std::vector<int16_t>& pcm, const std::string& scratch) {
  std::vector<uint8_t> out;
  switch (f) {
    case kAlaw:
    case kWaveAlaw:
      for (int16_t s : pcm) out.push_back(linear_to_alaw(s));
      break;
    case kMulaw:
    case kWaveMulaw:
      for (int16_t s : pcm) out.push_back(linear_to_ulaw(s));
      break;
    case kLinear:
    case kWavePcm:
      out.resize(pcm.size() * 2);
      std::memcpy(out.data(), pcm.data(), out.size());
      break;
    case kAdpcm8k:
    case kAdpcm6k: {
      oki_adpcm_state_t* s = oki_adpcm_init(nullptr, f == kAdpcm8k ? 32000 : 24000);
      out.resize(pcm.size());
      out.resize(size_t(oki_adpcm_encode(s, out.data(), pcm.data(), int(pcm.size()))));
      oki_adpcm_free(s);
      break;
    }
    case kGsmSlots: {
      gsm0610_state_t* s = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
      for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        uint8_t frame[34] = {};
        gsm0610_encode(s, frame, pcm.data() + at, 160);
        out.insert(out.end(), frame, frame + 34);
      }
      gsm0610_free(s);
      break;
    }
    case kGsmBlocks: {
      gsm0610_state_t* s = gsm0610_init(nullptr, GSM0610_PACKING_WAV49);
      for (size_t at = 0; at + 320 <= pcm.size(); at += 320) {
        uint8_t block[65];
        gsm0610_encode(s, block, pcm.data() + at, 320);
        out.insert(out.end(), block, block + 65);
      }
      gsm0610_free(s);
      break;
    }
    case kWaveGsm: {
      const std::string raw = scratch + "sox_in.raw", wav = scratch + "sox_out.wav";
      std::ofstream(raw, std::ios::binary)
          .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
      const std::string cmd =
          "sox -t raw -r 8000 -e signed -b 16 -c 1 " + raw + " -e gsm-full-rate " + wav + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) return {};
      return ReadAll(wav);
    }
  }
  if (f == kWavePcm) {
    auto h = WaveHeader(1, 16, uint32_t(out.size()));
    out.insert(out.begin(), h.begin(), h.end());
  } else if (f == kWaveMulaw || f == kWaveAlaw) {
    auto h = WaveHeader(f == kWaveMulaw ? 7 : 6, 8, uint32_t(out.size()));
    out.insert(out.begin(), h.begin(), h.end());
  }
  return out;
}

// The audio of a file's data (past its header).
inline std::vector<int16_t> Decode(uint16_t f, const std::vector<uint8_t>& file) {
  std::vector<int16_t> out;
  const size_t skip = std::min(file.size(), HeaderBytes(f));
  std::span<const uint8_t> d(file.data() + skip, file.size() - skip);
  switch (f) {
    case kAlaw:
    case kWaveAlaw:
      for (uint8_t b : d) out.push_back(alaw_to_linear(b));
      break;
    case kMulaw:
    case kWaveMulaw:
      for (uint8_t b : d) out.push_back(ulaw_to_linear(b));
      break;
    case kLinear:
    case kWavePcm:
      out.resize(d.size() / 2);
      std::memcpy(out.data(), d.data(), out.size() * 2);
      break;
    case kAdpcm8k:
    case kAdpcm6k: {
      oki_adpcm_state_t* s = oki_adpcm_init(nullptr, f == kAdpcm8k ? 32000 : 24000);
      out.resize(d.size() * 4 + 16);
      out.resize(size_t(oki_adpcm_decode(s, out.data(), d.data(), int(d.size()))));
      oki_adpcm_free(s);
      break;
    }
    case kGsmSlots: {
      gsm0610_state_t* s = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
      int16_t frame[160];
      for (size_t at = 0; at + 34 <= d.size(); at += 34) {
        if (gsm0610_decode(s, frame, d.data() + at, 33) != 160) continue;
        out.insert(out.end(), frame, frame + 160);
      }
      gsm0610_free(s);
      break;
    }
    case kGsmBlocks:
    case kWaveGsm: {
      gsm0610_state_t* s = gsm0610_init(nullptr, GSM0610_PACKING_WAV49);
      const size_t blocks = d.size() / 65;
      out.resize(blocks * 320);
      out.resize(size_t(gsm0610_decode(s, out.data(), d.data(), int(blocks * 65))));
      gsm0610_free(s);
      break;
    }
  }
  return out;
}

// The first and last 20 ms frames (as a sample range) that carry a tone of
// hz well above everything else; empty when none does.
inline std::pair<size_t, size_t> ToneSpan(std::span<const int16_t> audio, double hz) {
  size_t first = 0, last = 0;
  bool any = false;
  for (size_t at = 0; at + 160 <= audio.size(); at += 160) {
    auto w = audio.subspan(at, 160);
    if (kl::sim::line::rms(w) > 300 && sbt::sineSnr(w, hz) > 10) {
      if (!any) first = at;
      any = true;
      last = at + 160;
    }
  }
  return {first, last};
}

// Milliseconds of audio that carry the tone: its 20 ms frames, wherever
// they are (a stall of the loaded simulated line moves the rest later;
// other sounds, a tone of another frequency, do not count).
inline unsigned ToneMs(std::span<const int16_t> audio, double hz) {
  unsigned ms = 0;
  for (size_t at = 0; at + 160 <= audio.size(); at += 160) {
    auto w = audio.subspan(at, 160);
    if (kl::sim::line::rms(w) > 300 && sbt::sineSnr(w, hz) > 10) ms += 20;
  }
  return ms;
}

// A tone heard for about as long as expected: frames the loaded line
// dropped may be missing, a few it concealed by repeating may be added.
#define EXPECT_LASTS(ms, expected)                                  \
  do {                                                              \
    EXPECT_GE(double(ms) + 300, double(expected)) << "tone length"; \
    EXPECT_LE(double(ms), double(expected) + 150) << "tone length"; \
  } while (0)

// The tone of hz in a stretch of audio, from the 20 ms frames that carry
// it: its frequency (from each frame's interpolated zero crossings) and
// level, the medians over those frames, and the ms they make up. Frames the
// loaded line dropped, stalled or concealed do not sway it.
struct HeardTone {
  double hz = 0, dbm0 = -100;
  unsigned ms = 0;
};
inline HeardTone Measure(std::span<const int16_t> audio, double hz) {
  HeardTone t;
  std::vector<double> freqs, levels;
  for (size_t at = 0; at + 160 <= audio.size(); at += 160) {
    auto w = audio.subspan(at, 160);
    const double level = kl::sim::line::rms(w);
    if (level <= 300 || sbt::sineSnr(w, hz) <= 10) continue;
    t.ms += 20;
    levels.push_back(kl::sim::line::amplitudeToDbm0(level * std::sqrt(2.0)));
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t k = 1; k < w.size(); ++k) {
      if ((w[k - 1] < 0) == (w[k] < 0)) continue;
      const double x = double(k - 1) + double(w[k - 1]) / double(w[k - 1] - w[k]);
      if (first < 0) first = x;
      last = x;
      ++crossings;
    }
    if (crossings >= 3 && last > first) freqs.push_back(double(crossings - 1) / 2.0 * 8000.0 / (last - first));
  }
  if (!freqs.empty()) t.hz = sbt::median(freqs);
  if (!levels.empty()) t.dbm0 = sbt::median(levels);
  return t;
}

// The dominant frequency of each loud 100 ms stretch in order, merged into
// runs: what a listener hears as a sequence of tones.
inline std::vector<int> ToneSequence(const std::vector<int16_t>& audio, const std::vector<int>& candidates) {
  std::vector<int> seq;
  for (size_t at = 0; at + 800 <= audio.size(); at += 800) {
    std::span<const int16_t> w(audio.data() + at, 800);
    if (kl::sim::line::rms(w) < 300) continue;
    int best = 0;
    double bestSnr = -1e9;
    for (int hz : candidates) {
      double snr = sbt::sineSnr(w, hz);
      if (snr > bestSnr) bestSnr = snr, best = hz;
    }
    if (bestSnr < 6) continue;
    if (seq.empty() || seq.back() != best) seq.push_back(best);
  }
  return seq;
}

// DTMF digits of 100 ms with 100 ms between them.
inline std::vector<int16_t> DtmfSamples(const std::string& digits) {
  dtmf_tx_state_t* s = dtmf_tx_init(nullptr);
  dtmf_tx_set_timing(s, 100, 100);
  dtmf_tx_put(s, digits.c_str(), int(digits.size()));
  std::vector<int16_t> out(digits.size() * 1600 + 160);
  out.resize(size_t(dtmf_tx(s, out.data(), int(out.size()))));
  dtmf_tx_free(s);
  return out;
}

// Audio into and off the world's lines through klsim.
class LineTaps {
 protected:
  // A scratch file of the taps, named per process.
  static std::string TapPath(const std::string& name) {
    return ::testing::TempDir() + "line_taps_" + std::to_string(getpid()) + "_" + name;
  }

  bool Klsim(const std::vector<std::string>& args) {
    auto r = kl::test::runTool("klsim", args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0;
  }
  // Mixes audio into what a line's channel hears; returns once it is heard
  // (the line's buffered frames are a fraction of the wait).
  bool PlayInto(const std::string& line, const std::vector<int16_t>& pcm) {
    const std::string path = TapPath(line + "_in.raw");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    if (!Klsim({"play", line, path})) return false;
    kl::clock::sleepForMs(500);  // the audio is half a second under way when this returns
    return true;
  }
  // Records what a line carries (both ways) until Heard. The audio a line
  // carries trails what the channel did by its buffered frames, more on a
  // loaded machine: the listener goes on until the line has been quiet for
  // a while.
  bool Listen(const std::string& line) {
    heard_.clear();
    return Klsim({"record", line, TapPath(line + "_heard.wav")});
  }
  std::vector<int16_t> Heard(const std::string& line) {
    constexpr size_t kQuietSamples = 8000 * 3 / 10;
    for (int segment = 0;; ++segment) {
      kl::clock::sleepForMs(300);  // a segment of listening; the line must be quiet a while
      Klsim({"record", line, "stop"});
      auto bytes = ReadAll(TapPath(line + "_heard.wav"));
      if (bytes.size() > 44) {
        const size_t at = heard_.size();
        heard_.resize(at + (bytes.size() - 44) / 2);
        std::memcpy(heard_.data() + at, bytes.data() + 44, (heard_.size() - at) * 2);
      }
      bool quiet = heard_.size() >= kQuietSamples;
      for (size_t i = heard_.size() >= kQuietSamples ? heard_.size() - kQuietSamples : 0;
           quiet && i + 160 <= heard_.size(); i += 160) {
        quiet = kl::sim::line::rms(std::span<const int16_t>(heard_).subspan(i, 160)) < 300;
      }
      if (quiet || segment == 10) break;
      Klsim({"record", line, TapPath(line + "_heard.wav")});
    }
    return heard_;
  }
  std::vector<int16_t> heard_;
};

}  // namespace kl::test
