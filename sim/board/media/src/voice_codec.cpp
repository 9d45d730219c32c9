/*
 * Maps format codes to a table of sizes and builds the matching encoder or decoder. A caller looks
 * up a FormatInfo with playFormat or recordFormat and passes it to makeEncoder or makeDecoder.
 * Each codec appends its output to the caller's vector and leaves what is there alone. The ADPCM
 * and GSM codecs hold spandsp state, so one object must serve one stream in order.
 */
#include "sim/board/media/voice_codec.h"

#include <spandsp.h>

#include <algorithm>
#include <array>

#include "hapi/hapi.h"

namespace kl::sim::board::media {
namespace {

// Size of a half in bytes, at two bytes per 16-bit word.
constexpr unsigned kHalf = hapi::kChannelHalfWords * 2;
constexpr unsigned kGsmPair = 2 * hapi::kGsmSlotBytes;

// The numbers are the bytes per 20 ms frame, the smallest unit handed over, and the bytes used of
// a half. ADPCM takes 4 bits a sample: 160 samples make 80 bytes at 8 kHz, and 120 samples make 60
// at 6 kHz. The GSM half is rounded down to whole slot pairs, so no pair is split across two
// halves.
constexpr FormatInfo kFormats[] = {
    {hapi::FORMAT_ALAW, Coding::ALaw, "A-law", 160, 2, kHalf},
    {hapi::FORMAT_MULAW, Coding::MuLaw, "mu-law", 160, 2, kHalf},
    {hapi::FORMAT_LINEAR16, Coding::Linear16, "16-bit linear", 320, 2, kHalf},
    {hapi::FORMAT_ADPCM_8K, Coding::Adpcm8k, "ADPCM 8 kHz", 80, 2, kHalf},
    {hapi::FORMAT_ADPCM_6K, Coding::Adpcm6k, "ADPCM 6 kHz", 60, 2, kHalf},
    {hapi::FORMAT_GSM, Coding::Gsm, "GSM 06.10", hapi::kGsmSlotBytes, kGsmPair, kHalf / kGsmPair* kGsmPair},
};

// Null for a code that has no row, which callers take as an unsupported format.
const FormatInfo* byCode(uint16_t code) {
  for (const auto& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

class G711Encoder final : public Encoder {
 public:
  explicit G711Encoder(bool alaw) : alaw_(alaw) {}
  void encode(const line::Frame& in, std::vector<uint8_t>& out) override {
    for (int16_t s : in) out.push_back(alaw_ ? linear_to_alaw(s) : linear_to_ulaw(s));
  }

 private:
  bool alaw_;
};

class G711Decoder final : public Decoder {
 public:
  explicit G711Decoder(bool alaw) : alaw_(alaw) {}
  void feed(std::span<const uint8_t> in, std::vector<int16_t>& out) override {
    for (uint8_t b : in) out.push_back(alaw_ ? alaw_to_linear(b) : ulaw_to_linear(b));
  }

 private:
  bool alaw_;
};

class LinearEncoder final : public Encoder {
 public:
  void encode(const line::Frame& in, std::vector<uint8_t>& out) override {
    for (int16_t s : in) {
      // Low byte first, whatever the byte order of the machine: 0x1234 goes out as 0x34, 0x12.
      out.push_back(uint8_t(uint16_t(s) & 0xFF));
      out.push_back(uint8_t(uint16_t(s) >> 8));
    }
  }
};

class LinearDecoder final : public Decoder {
 public:
  void feed(std::span<const uint8_t> in, std::vector<int16_t>& out) override {
    // An odd byte at the end is ignored and not kept for the next call.
    for (size_t i = 0; i + 1 < in.size(); i += 2) out.push_back(int16_t(uint16_t(in[i] | in[i + 1] << 8)));
  }
};

// One spandsp state per direction: the ADPCM predictor and the 6 kHz
// resampler carry over from frame to frame.
class AdpcmCodec final : public Encoder, public Decoder {
 public:
  explicit AdpcmCodec(int bitRate) : s_(oki_adpcm_init(nullptr, bitRate)) {}
  ~AdpcmCodec() override { oki_adpcm_free(s_); }
  void encode(const line::Frame& in, std::vector<uint8_t>& out) override {
    // Room for one byte per sample, while 4-bit coding needs at most half of that.
    std::array<uint8_t, line::kFrameSamples> buf;
    int n = oki_adpcm_encode(s_, buf.data(), in.data(), int(in.size()));
    out.insert(out.end(), buf.begin(), buf.begin() + std::max(n, 0));
  }
  void feed(std::span<const uint8_t> in, std::vector<int16_t>& out) override {
    std::array<int16_t, size_t(4) * line::kFrameSamples> buf;
    size_t done = 0;
    while (done < in.size()) {
      // Input goes in pieces so that the output fits buf: 160 bytes hold 320 samples, which become
      // about 427 when 6 kHz is resampled to 8 kHz, and buf holds 640.
      size_t n = std::min<size_t>(in.size() - done, line::kFrameSamples);
      int m = oki_adpcm_decode(s_, buf.data(), in.data() + done, int(n));
      out.insert(out.end(), buf.begin(), buf.begin() + std::max(m, 0));
      done += n;
    }
  }

 private:
  oki_adpcm_state_t* s_;
};

// GSM 06.10 full rate in the 33-byte packing, each frame followed by a 0
// byte (a 34-byte slot).
class GsmCodec final : public Encoder, public Decoder {
 public:
  GsmCodec() : s_(gsm0610_init(nullptr, GSM0610_PACKING_VOIP)) {}
  ~GsmCodec() override { gsm0610_free(s_); }
  void encode(const line::Frame& in, std::vector<uint8_t>& out) override {
    std::array<uint8_t, size_t(2) * hapi::kGsmSlotBytes> buf{};
    int n = gsm0610_encode(s_, buf.data(), in.data(), int(in.size()));
    // Unless exactly one frame came out, the slot is filled with zeros. Each call thus adds one
    // full slot and the stream keeps its real-time rate.
    if (n != int(hapi::kGsmFrameBytes)) n = 0;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    out.resize(out.size() + hapi::kGsmSlotBytes - n, 0);
  }
  void feed(std::span<const uint8_t> in, std::vector<int16_t>& out) override {
    // At most one frame is decoded per call, from the start of the input, so slots must be fed one
    // at a time. Short input, or a first byte without the signature in its high four bits, adds no
    // samples.
    if (in.size() < hapi::kGsmFrameBytes || (in[0] & 0xF0) != hapi::kGsmSignature) return;
    std::array<int16_t, line::kFrameSamples> buf;
    int n = gsm0610_decode(s_, buf.data(), in.data(), int(hapi::kGsmFrameBytes));
    out.insert(out.end(), buf.begin(), buf.begin() + std::clamp(n, 0, int(buf.size())));
  }

 private:
  gsm0610_state_t* s_;
};

}  // namespace

const FormatInfo* playFormat(uint16_t code) {
  // Play takes the two WAVE codes as their plain G.711 formats; recordFormat looks a code up
  // unchanged.
  if (code == hapi::FORMAT_WAVE_MULAW) code = hapi::FORMAT_MULAW;
  if (code == hapi::FORMAT_WAVE_ALAW) code = hapi::FORMAT_ALAW;
  return byCode(code);
}

const FormatInfo* recordFormat(uint16_t code) { return byCode(code); }

std::span<const FormatInfo> allFormats() { return kFormats; }

std::unique_ptr<Encoder> makeEncoder(const FormatInfo& f) {
  switch (f.coding) {
    case Coding::ALaw:
      return std::make_unique<G711Encoder>(true);
    case Coding::MuLaw:
      return std::make_unique<G711Encoder>(false);
    case Coding::Linear16:
      return std::make_unique<LinearEncoder>();
    case Coding::Adpcm8k:
      // The bit rate selects the sample rate: 32000 is 8 kHz and 24000 is 6 kHz, both at 4 bits.
      return std::make_unique<AdpcmCodec>(32000);
    case Coding::Adpcm6k:
      return std::make_unique<AdpcmCodec>(24000);
    case Coding::Gsm:
      return std::make_unique<GsmCodec>();
  }
  return nullptr;
}

std::unique_ptr<Decoder> makeDecoder(const FormatInfo& f) {
  switch (f.coding) {
    case Coding::ALaw:
      return std::make_unique<G711Decoder>(true);
    case Coding::MuLaw:
      return std::make_unique<G711Decoder>(false);
    case Coding::Linear16:
      return std::make_unique<LinearDecoder>();
    case Coding::Adpcm8k:
      return std::make_unique<AdpcmCodec>(32000);
    case Coding::Adpcm6k:
      return std::make_unique<AdpcmCodec>(24000);
    case Coding::Gsm:
      return std::make_unique<GsmCodec>();
  }
  return nullptr;
}

// Runs zero samples through the real encoder, because silence is not a zero byte in every format.
// 50 A-law frames give 8000 bytes, one second.
std::vector<uint8_t> silence(const FormatInfo& f, unsigned frames) {
  auto enc = makeEncoder(f);
  std::vector<uint8_t> out;
  line::Frame quiet{};
  for (unsigned i = 0; i < frames; ++i) enc->encode(quiet, out);
  return out;
}

}  // namespace kl::sim::board::media
