// Coding formats: rates, the DSP side's silence and the record headers.
#include <cstring>

#include "klcore/kl_gsm.h"
#include "klcore/kl_media_format.h"
#include "klcore/kl_start_tables.h"

namespace {

// A-law WAVE header: no template of system start carries it.
struct AlawHeader {
  UCHAR bytes[KL_WAVE_HEADER_BYTES];
  AlawHeader() {
    // Little-endian WAVE fields: format tag 6 is A-law, then one channel, 0x1F40 = 8000 samples
    // and 8000 bytes a second, 8 bits a sample. The RIFF and data sizes are 0 here.
    static const UCHAR k[KL_WAVE_HEADER_BYTES] = {
        'R', 'I', 'F',  'F',  0, 0, 0,    0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 6, 0,
        1,   0,   0x40, 0x1F, 0, 0, 0x40, 0x1F, 0,   0,   1,   0,   8,   0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::memcpy(bytes, k, sizeof(bytes));
  }
};
const AlawHeader kAlawHeader;

}  // namespace

BOOLEAN KlFormat_IsGsmBlocks(USHORT format) { return format == KL_FMT_WAVE_GSM || format == KL_FMT_GSM_BLOCKS; }

ULONG KlFormat_BytesPer20ms(USHORT format) {
  switch (format) {
    case KL_FMT_ALAW:
    case KL_FMT_WAVE_MULAW:
    case KL_FMT_WAVE_ALAW:
    case KL_FMT_MULAW:
      return 160;
    case KL_FMT_LINEAR:
    case KL_FMT_WAVE_LINEAR:
      return 320;
    case KL_FMT_WAVE_GSM:
    case KL_FMT_GSM_SLOTS:
    case KL_FMT_GSM_BLOCKS:
      // All three GSM formats count 34 bytes here, the block formats included; only the per-second
      // rates tell them apart.
      return 34;
    case KL_FMT_ADPCM8K:
      return 80;
    default:
      // KL_FMT_ADPCM6K has no case of its own and lands here, as does an unknown format.
      return 60;
  }
}

ULONG KlFormat_BytesPerSecond(USHORT format) {
  switch (format) {
    case KL_FMT_ALAW:
    case KL_FMT_WAVE_MULAW:
    case KL_FMT_WAVE_ALAW:
    case KL_FMT_MULAW:
      return 8192;
    case KL_FMT_LINEAR:
    case KL_FMT_WAVE_LINEAR:
      return 16384;
    case KL_FMT_WAVE_GSM:
    case KL_FMT_GSM_BLOCKS:
      // 25 blocks of 65 bytes, each block holding 40 ms; the slot format below keeps 34 bytes per
      // 20 ms, so 50 * 34 = 1700.
      return 1625;
    case KL_FMT_GSM_SLOTS:
      return 1700;
    case KL_FMT_ADPCM8K:
      return 4096;
    default:
      return 3072;
  }
}

ULONG AdjustFormatCount(USHORT format, ULONG bytes) {
  if (!KlFormat_IsGsmBlocks(format)) return bytes;
  // The division comes first so that only whole pairs count: three and a half pairs give three
  // blocks.
  return bytes / KL_GSM_PAIR_BYTES * KL_GSM_BLOCK_BYTES;
}

// The header stays owned by the context or by static storage, so the caller must not free it. A
// format without a header gives NULL and length 0.
ULONG KlFormat_RecordHeader(PKL_CONFIG_INFO ctx, USHORT format, const UCHAR** header) {
  switch (format) {
    case KL_FMT_WAVE_LINEAR:
      *header = ctx->waveHeaders[KL_WAVE_PCM16];
      return KL_WAVE_HEADER_BYTES;
    case KL_FMT_WAVE_MULAW:
      *header = ctx->waveHeaders[KL_WAVE_MULAW];
      return KL_WAVE_HEADER_BYTES;
    case KL_FMT_WAVE_ALAW:
      *header = kAlawHeader.bytes;
      return KL_WAVE_HEADER_BYTES;
    case KL_FMT_WAVE_GSM:
      *header = ctx->waveHeaders[KL_WAVE_GSM];
      return KL_GSM_HEADER_BYTES;
    default:
      *header = NULL;
      return 0;
  }
}

ULONG KlFormat_FillSilence(USHORT format, PUCHAR destination, ULONG bytes) {
  switch (format) {
    case KL_FMT_WAVE_GSM:
    case KL_FMT_GSM_SLOTS:
    case KL_FMT_GSM_BLOCKS: {
      // Only whole pairs are filled, so the result can be less than bytes: room for one and a half
      // pairs gets two slots and the rest stays unwritten.
      ULONG slots = bytes / KL_GSM_PAIR_BYTES * 2;
      for (ULONG i = 0; i < slots; ++i) KlGsm_SilentSlot(destination + size_t(i) * KL_GSM_SLOT_BYTES);
      return slots * KL_GSM_SLOT_BYTES;
    }
    case KL_FMT_ALAW:
    case KL_FMT_WAVE_ALAW:
      // A-law inverts every other bit, which makes 0xD5 its smallest positive level; zero bytes
      // would be audible.
      std::memset(destination, 0xD5, bytes);
      return bytes;
    case KL_FMT_MULAW:
    case KL_FMT_WAVE_MULAW:
      // Mu-law is stored inverted: 0xFF is level zero, while 0x00 would be the loudest negative
      // sample.
      std::memset(destination, 0xFF, bytes);
      return bytes;
    case KL_FMT_ADPCM8K:
    case KL_FMT_ADPCM6K:
      std::memset(destination, 0x08, bytes);
      return bytes;  // +/- the smallest step
    default:
      std::memset(destination, 0, bytes);
      return bytes;
  }
}
