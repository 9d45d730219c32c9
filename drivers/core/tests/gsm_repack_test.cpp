// GSM repacking between the DSP's slots and WAVE blocks, checked against an
// independent GSM 06.10 codec's two packings and against blocks written by
// an audio tool.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "klcore/kl_gsm.h"
#include "klcore/kl_media_format.h"

namespace {

// Mixes a tone set by the seed (340 Hz for seed 1) with a fixed 1250 Hz tone and noise of -1024 to
// 1023. The noise comes from an integer generator started with the seed, so one seed gives the
// same samples on each call. The sum stays near 10,000 at most and fits 16 bits.
std::vector<int16_t> Speechlike(size_t samples, unsigned seed) {
  std::vector<int16_t> v(samples);
  unsigned r = seed;
  for (size_t i = 0; i < samples; ++i) {
    r = r * 1103515245u + 12345u;
    double t = double(i) / 8000.0;
    double s = 6000 * std::sin(2 * M_PI * (300 + 40 * seed) * t) + 3000 * std::sin(2 * M_PI * 1250 * t) +
               double(int((r >> 16) & 0x7FF) - 1024);
    v[i] = int16_t(s);
  }
  return v;
}

std::vector<uint8_t> Encode(const std::vector<int16_t>& audio, int packing) {
  gsm0610_state_t* s = gsm0610_init(nullptr, packing);
  // Room for 65 bytes per 160 samples is more than either packing writes (33 per frame, or 65 per
  // two frames); the vector is cut to the returned count afterwards.
  std::vector<uint8_t> out(audio.size() / 160 * 65 + 65);
  int n = gsm0610_encode(s, out.data(), audio.data(), int(audio.size()));
  gsm0610_free(s);
  out.resize(size_t(n));
  return out;
}

// The DSP's form: each 33-byte frame in a 34-byte slot.
std::vector<uint8_t> Slots(const std::vector<uint8_t>& frames) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 33 <= frames.size(); i += 33) {
    out.insert(out.end(), frames.begin() + long(i), frames.begin() + long(i) + 33);
    // The pad byte must be 0, because whole slots are later compared with what the block
    // conversion writes.
    out.push_back(0);
  }
  return out;
}

struct Oracle {
  std::vector<uint8_t> slots;   // DSP form
  std::vector<uint8_t> blocks;  // WAVE form
};

// One pair is 320 samples, two GSM frames, which gives 68 bytes of slots and one 65-byte block.
// Each packing starts from a fresh encoder on the same audio, so both forms carry the same frames.
Oracle Make(size_t pairs, unsigned seed) {
  auto audio = Speechlike(pairs * 320, seed);
  return {Slots(Encode(audio, GSM0610_PACKING_VOIP)), Encode(audio, GSM0610_PACKING_WAV49)};
}

}  // namespace

TEST(GsmRepack, PairsBecomeTheOraclesBlocksAndBack) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Oracle o = Make(25, seed);
    ASSERT_EQ(o.slots.size(), 25u * 68);
    ASSERT_EQ(o.blocks.size(), 25u * 65);
    for (size_t p = 0; p < 25; ++p) {
      std::vector<uint8_t> pair(o.slots.begin() + long(p * 68), o.slots.begin() + long(p * 68 + 68));
      std::vector<uint8_t> block(o.blocks.begin() + long(p * 65), o.blocks.begin() + long(p * 65 + 65));
      // The conversion works in place, so a copy is converted and the pair stays intact for the
      // check of the way back.
      std::vector<uint8_t> work = pair;
      ASSERT_EQ(KlGsm_PairToBlock(work.data()), 65u);
      EXPECT_EQ(std::vector<uint8_t>(work.begin(), work.begin() + 65), block) << "pair " << p << " seed " << seed;

      // The filler 0xEE remains in bytes 65 to 67 unless the conversion writes them, so an equal
      // result also proves the last pad byte.
      std::vector<uint8_t> back(68, 0xEE);
      std::copy(block.begin(), block.end(), back.begin());
      ASSERT_EQ(Microsoftgsm_to_Gsm(back.data()), 68u);
      EXPECT_EQ(back, pair) << "block " << p;
    }
  }
}

TEST(GsmRepack, FramesOneAtATimeGiveThirtyTwoThenThirtyThreeBytes) {
  Oracle o = Make(1, 4);
  std::vector<uint8_t> first(o.slots.begin(), o.slots.begin() + 34), second(o.slots.begin() + 34, o.slots.end());
  // A frame has 260 bits, that is 32 bytes and 4 bits. The first call can give only 32 whole bytes
  // and the rest has to reach the second call through these two variables: 4 + 260 bits make its
  // 33 bytes.
  UCHAR odd = 0, carry = 0;
  ASSERT_EQ(Gsm_to_Microsoftgsm(first.data(), &odd, &carry), 32u);
  EXPECT_EQ(odd, 1);
  ASSERT_EQ(Gsm_to_Microsoftgsm(second.data(), &odd, &carry), 33u);
  EXPECT_EQ(odd, 0);
  std::vector<uint8_t> joined(65);
  std::copy_n(first.begin(), 32, joined.begin());
  std::copy_n(second.begin(), 33, joined.begin() + 32);
  EXPECT_EQ(joined, o.blocks);

  // 0x55 has 5 in its high four bits where a frame has 0xD, so the call returns 0 and must leave
  // the slot and the pairing state alone.
  std::vector<uint8_t> bad(34, 0x55);
  std::vector<uint8_t> copy = bad;
  EXPECT_EQ(Gsm_to_Microsoftgsm(bad.data(), &odd, &carry), 0u);
  EXPECT_EQ(bad, copy);
  EXPECT_EQ(odd, 0);
}

TEST(GsmRepack, AnyBlockGivesSignedSlotsEndingInZero) {
  std::vector<uint8_t> block(68);
  // The signature comes from the conversion and not from the block's bits, so even all zeros or
  // all ones give 0xD in front of both frames.
  for (unsigned fill : {0x00u, 0xFFu, 0xA5u}) {
    std::fill(block.begin(), block.end(), uint8_t(fill));
    Microsoftgsm_to_Gsm(block.data());
    EXPECT_EQ(block[0] >> 4, 0xD);
    EXPECT_EQ(block[34] >> 4, 0xD);
    EXPECT_EQ(block[33], 0);
    EXPECT_EQ(block[67], 0);
  }
}

TEST(GsmRepack, ASlotWithoutSignatureBecomesSilenceAndKeepsThePairing) {
  Oracle o = Make(1, 5);
  std::vector<uint8_t> pair = o.slots;
  std::fill(pair.begin(), pair.begin() + 34, 0x11);  // first slot damaged
  // Unlike the single-frame call, which returns 0 on a bad slot, the pair call still delivers a
  // full block; dropping the slot would move later frames to the wrong half.
  ASSERT_EQ(KlGsm_PairToBlock(pair.data()), 65u);

  gsm0610_frame_t frames[2];
  gsm0610_unpack_wav49(frames, pair.data());
  uint8_t voip[33];
  gsm0610_pack_voip(voip, &frames[1]);
  EXPECT_EQ(std::vector<uint8_t>(voip, voip + 33), std::vector<uint8_t>(o.slots.begin() + 34, o.slots.begin() + 67))
      << "the good frame stays the block's second frame";

  UCHAR silent[34];
  KlGsm_SilentSlot(silent);
  gsm0610_state_t* d = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
  int16_t pcm[160];
  // The buffer is overwritten each time, so the limit below judges the third frame, after two
  // others have passed through the decoder's state.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(gsm0610_decode(d, pcm, silent, 33), 160);
  gsm0610_free(d);
  for (int16_t s : pcm) EXPECT_LE(std::abs(s), 64);
}

TEST(GsmRepack, BlocksOfAToolWrittenWaveFileRoundTrip) {
  // The process id keeps test runs that go on at the same time from writing each other's files.
  const std::string dir = ::testing::TempDir() + std::to_string(getpid()) + "_";
  const std::string in = dir + "gsm_tone.wav", out = dir + "gsm_tool.wav";
  std::string make = "sox -n -r 8000 -c 1 -b 16 " + in + " synth 1 sine 440 sine 1200 remix - >/dev/null 2>&1 && sox " +
                     in + " -e gsm-full-rate " + out + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "sox is not available";
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), {});
  // The chunks begin after the 12 bytes of RIFF tag, size and WAVE tag.
  size_t at = 12;
  size_t dataAt = 0, dataSize = 0;
  while (at + 8 <= file.size()) {
    // Chunk sizes are little-endian. The top byte is widened to unsigned before the shift so that
    // it does not run into an int's sign bit.
    uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | uint32_t(file[at + 7]) << 24;
    if (std::equal(file.begin() + long(at), file.begin() + long(at) + 4, "data")) {
      dataAt = at + 8;
      dataSize = size;
      break;
    }
    // Chunks are padded to an even length: a chunk of 5 bytes moves the position by 8 + 5 + 1 =
    // 14.
    at += 8 + size + (size & 1);
  }
  ASSERT_NE(dataAt, 0u);
  ASSERT_GE(dataSize, 65u * 20);
  // Stops at the end of the chunk or of the file, whichever comes first, and ignores an incomplete
  // block.
  for (size_t b = 0; b + 65 <= dataSize && dataAt + b + 65 <= file.size(); b += 65) {
    std::vector<uint8_t> block(file.begin() + long(dataAt + b), file.begin() + long(dataAt + b + 65));
    std::vector<uint8_t> slots = block;
    slots.resize(68);
    Microsoftgsm_to_Gsm(slots.data());

    gsm0610_frame_t frames[2];
    gsm0610_unpack_wav49(frames, block.data());
    uint8_t voip[33];
    for (int i = 0; i < 2; ++i) {
      gsm0610_pack_voip(voip, &frames[i]);
      EXPECT_EQ(std::vector<uint8_t>(voip, voip + 33),
                std::vector<uint8_t>(slots.begin() + ptrdiff_t(34) * i, slots.begin() + ptrdiff_t(34) * i + 33));
    }
    KlGsm_PairToBlock(slots.data());
    EXPECT_EQ(std::vector<uint8_t>(slots.begin(), slots.begin() + 65), block) << "block at " << b;
  }
}
