// The voice coding formats on their own: sizes, codes and the quality of one
// pass through each codec.
#include <gtest/gtest.h>

#include "hapi/hapi.h"
#include "sim/board/media/voice_codec.h"
#include "tone_analysis.h"

namespace kl::sim::board::media {
namespace {

using testing::measureTone;
using testing::sineSamples;

struct CodecCase {
  uint16_t code;
  // Coded size of one 20 ms frame of 160 samples: 8 bits a sample give 160 bytes and 4 bits give
  // 80. At 6 kHz the frame shrinks to 120 samples, hence 60 bytes.
  unsigned frameBytes;
  // Size of half a channel buffer in 16-bit words; 800 words are 1600 bytes, or ten mu-law frames.
  unsigned halfWords;
  double minSnrDb;  // 0: frequency and level only
};

class CodecRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecRoundTrip, OneKilohertzKeepsFrequencyLevelAndQuality) {
  const CodecCase& c = GetParam();
  const FormatInfo* f = recordFormat(c.code);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->frameBytes, c.frameBytes);
  EXPECT_EQ(f->halfWords(), c.halfWords);
  auto enc = makeEncoder(*f);
  auto dec = makeDecoder(*f);
  // One second is exactly 50 frames, so no sample is dropped and the output can be as long as the
  // input. measureTone needs at least 20 loud frames to give a result.
  auto in = sineSamples(1000, -10, 1000);
  std::vector<uint8_t> data;
  for (size_t i = 0; i + line::kFrameSamples <= in.size(); i += line::kFrameSamples) {
    line::Frame fr;
    std::copy_n(in.begin() + long(i), fr.size(), fr.begin());
    // The encoder appends to data, so each frame's size is measured as growth.
    size_t before = data.size();
    enc->encode(fr, data);
    EXPECT_EQ(data.size() - before, f->frameBytes);
  }
  std::vector<int16_t> out;
  const size_t unit = f->coding == Coding::Gsm ? hapi::kGsmSlotBytes : f->frameBytes;
  // No clamp is needed on the last piece, because data holds whole units only.
  for (size_t i = 0; i < data.size(); i += unit) dec->feed(std::span<const uint8_t>(data).subspan(i, unit), out);
  EXPECT_EQ(out.size(), in.size());
  auto m = measureTone(out, 1000);
  EXPECT_NEAR(m.hz, 1000, 10) << f->name;
  // GSM does not keep the waveform, so it gets a wider level tolerance and no SNR check.
  EXPECT_NEAR(m.dbm0, -10, c.minSnrDb > 0 ? 1.0 : 2.0) << f->name;
  if (c.minSnrDb > 0) {
    EXPECT_GE(m.snrDb, c.minSnrDb) << f->name;
  }
}

// GSM's 782 words are 1564 bytes, which is 46 slots of 34 bytes; the other formats fill all 800
// words.
INSTANTIATE_TEST_SUITE_P(
    Formats, CodecRoundTrip,
    ::testing::Values(CodecCase{hapi::FORMAT_ALAW, 160, 800, 35}, CodecCase{hapi::FORMAT_MULAW, 160, 800, 35},
                      CodecCase{hapi::FORMAT_LINEAR16, 320, 800, 60}, CodecCase{hapi::FORMAT_ADPCM_8K, 80, 800, 20},
                      CodecCase{hapi::FORMAT_ADPCM_6K, 60, 800, 20}, CodecCase{hapi::FORMAT_GSM, 34, 782, 0}));

TEST(VoiceCodec, PlaysTakeTheWaveCompandingCodesRecordsDoNot) {
  ASSERT_NE(playFormat(hapi::FORMAT_WAVE_MULAW), nullptr);
  EXPECT_EQ(playFormat(hapi::FORMAT_WAVE_MULAW)->coding, Coding::MuLaw);
  EXPECT_EQ(playFormat(hapi::FORMAT_WAVE_ALAW)->coding, Coding::ALaw);
  EXPECT_EQ(recordFormat(hapi::FORMAT_WAVE_MULAW), nullptr);
  // An unknown code gives a null pointer, so callers must check before they dereference a code
  // that may not be in the table.
  EXPECT_EQ(playFormat(34), nullptr);
  EXPECT_EQ(playFormat(0x8000), nullptr);
}

TEST(VoiceCodec, GsmSlotsAreSignedFramesWithATrailingZeroAndBadSlotsDecodeToNothing) {
  const FormatInfo& f = *recordFormat(hapi::FORMAT_GSM);
  auto enc = makeEncoder(f);
  std::vector<uint8_t> data;
  line::Frame fr{};
  // 20 ms make 160 samples, which fill the frame exactly; a longer tone would overrun fr in the
  // copy.
  auto tone = sineSamples(440, -15, 20);
  std::copy(tone.begin(), tone.end(), fr.begin());
  enc->encode(fr, data);
  ASSERT_EQ(data.size(), hapi::kGsmSlotBytes);
  EXPECT_EQ(data[0] & 0xF0, hapi::kGsmSignature);
  EXPECT_EQ(data[33], 0);
  // A half must hold an even number of slots: 1564 bytes are 23 pairs of 68.
  EXPECT_EQ(f.halfBytes % (2 * hapi::kGsmSlotBytes), 0u);
  auto dec = makeDecoder(f);
  std::vector<int16_t> out;
  dec->feed(data, out);
  EXPECT_EQ(out.size(), line::kFrameSamples);
  // Only the signature in the high four bits decides here: with another value there, the slot adds
  // no samples. The clear is needed because feed appends.
  data[0] = 0x40;
  out.clear();
  dec->feed(data, out);
  EXPECT_TRUE(out.empty());
}

TEST(VoiceCodec, SilenceIsTheCodedFormOfAQuietFrame) {
  // Companded silence is not zero bytes: a zero sample is 0xFF in mu-law and 0xD5 in A-law.
  EXPECT_EQ(silence(*recordFormat(hapi::FORMAT_MULAW), 1), std::vector<uint8_t>(160, 0xFF));
  EXPECT_EQ(silence(*recordFormat(hapi::FORMAT_ALAW), 1), std::vector<uint8_t>(160, 0xD5));
  EXPECT_EQ(silence(*recordFormat(hapi::FORMAT_LINEAR16), 2).size(), 640u);
}

}  // namespace
}  // namespace kl::sim::board::media
