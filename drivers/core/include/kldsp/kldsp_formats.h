// Voice coding formats: the vformat word of the media requests and the
// FileType of the library's media control record. Shared by the drivers, the
// board API library and its callers.
#pragma once

#include <cstdint>

enum KL_CODING_FORMAT : uint16_t {
  KL_FMT_ALAW = 16,
  KL_FMT_LINEAR = 32,
  KL_FMT_WAVE_LINEAR = 34,
  KL_FMT_WAVE_MULAW = 37,
  KL_FMT_WAVE_ALAW = 38,
  KL_FMT_WAVE_GSM = 49,
  KL_FMT_MULAW = 256,
  KL_FMT_ADPCM8K = 512,
  KL_FMT_GSM_SLOTS = 1024,
  KL_FMT_ADPCM6K = 2048,
  KL_FMT_GSM_BLOCKS = 4660,
};
