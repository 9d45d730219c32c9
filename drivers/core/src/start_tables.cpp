// Built-in tables of system start.
#include <cstring>

#include "klcore/kl_start_tables.h"

namespace {

struct WaveFormat {
  USHORT tag;
  ULONG bytesPerSecond;
  USHORT blockAlign;
  USHORT bits;
};

// Entries are picked by position, so their order must match the KL_WAVE_ indexes. In the last one,
// 8000 samples a second in blocks of 320 make 25 blocks of 65 bytes, hence 1625.
const WaveFormat kFormats[KL_WAVE_TEMPLATES] = {
    {1, 16000, 2, 16}, {16, 3072, 1, 3}, {16, 4096, 1, 4}, {7, 8000, 1, 8}, {49, 1625, 65, 0},
};

class Writer {
 public:
  explicit Writer(PUCHAR out) : out_(out) {}
  void tag(const char* four) {
    std::memcpy(out_ + pos_, four, 4);
    pos_ += 4;
  }
  // Emits the low byte first, as RIFF requires.
  void u16(USHORT v) {
    out_[pos_++] = UCHAR(v);
    out_[pos_++] = UCHAR(v >> 8);
  }
  void u32(ULONG v) {
    u16(USHORT(v));
    u16(USHORT(v >> 16));
  }

 private:
  PUCHAR out_;
  ULONG pos_ = 0;
};

}  // namespace

const USHORT kKlToneGeneratorDefault[5] = {480, 0, 0, 0, 500};

// Must match what KlStart_FillWaveHeaders writes: 12 + 24 + 8 = 44 bytes, and GSM adds 4 bytes of
// format data and a 12-byte fact chunk to reach 60.
ULONG KlStart_WaveHeaderBytes(ULONG which) { return which == KL_WAVE_GSM ? 60 : 44; }

VOID KlStart_FillWaveHeaders(UCHAR headers[KL_WAVE_TEMPLATES][KL_WAVE_HEADER_MAX]) {
  for (ULONG i = 0; i < KL_WAVE_TEMPLATES; ++i) {
    std::memset(headers[i], 0, KL_WAVE_HEADER_MAX);
    const WaveFormat& f = kFormats[i];
    const bool gsm = i == KL_WAVE_GSM;
    Writer w(headers[i]);
    w.tag("RIFF");
    // This length and those of fact and data stay zero, as a template has no audio yet.
    w.u32(0);
    w.tag("WAVE");
    w.tag("fmt ");
    w.u32(gsm ? 20 : 16);
    w.u16(f.tag);
    w.u16(1);
    w.u32(8000);
    w.u32(f.bytesPerSecond);
    w.u16(f.blockAlign);
    w.u16(f.bits);
    if (gsm) {
      w.u16(2);    // extra bytes
      w.u16(320);  // samples per block
      w.tag("fact");
      w.u32(4);
      w.u32(0);
    }
    w.tag("data");
    w.u32(0);
  }
}

VOID KlStart_FillZrqlTones(ZRQL_TONE_PARAMS tones[ZRQL_TONE_COUNT]) {
  const ZRQL_TONE_PARAMS steady = {1000, 3000, 0, 0, 350, 440, 0, 0};
  // Tones 0 to 7 start out alike before 2 and 3 get their cadences.
  for (ULONG id = 0; id < 8; ++id) tones[id] = steady;
  tones[2].cadence1On = 500;
  tones[2].cadence1Off = 500;
  tones[3].cadence1On = 250;
  tones[3].cadence1Off = 250;
  tones[6].cadence1Off = 0;
  std::memset(&tones[8], 0, sizeof tones[8]);
}
