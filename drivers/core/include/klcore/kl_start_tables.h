// Built-in tables that system start copies into the board context.
#pragma once

#include "klcore/kl_records.h"

// WAVE header templates (8000 samples per second, mono; length fields 0), in
// the order of KL_WAVE_TEMPLATE.
enum KL_WAVE_TEMPLATE {
  KL_WAVE_PCM16 = 0,  // 44 bytes
  KL_WAVE_OKI3 = 1,   // 44 bytes
  KL_WAVE_OKI4 = 2,   // 44 bytes
  KL_WAVE_MULAW = 3,  // 44 bytes
  KL_WAVE_GSM = 4,    // 60 bytes, with a "fact" chunk
};
#define KL_WAVE_TEMPLATES 5
#define KL_WAVE_HEADER_MAX 60

// Bytes of a template's header.
ULONG KlStart_WaveHeaderBytes(ULONG which);
VOID KlStart_FillWaveHeaders(UCHAR headers[KL_WAVE_TEMPLATES][KL_WAVE_HEADER_MAX]);
// The phone-side tone table.
VOID KlStart_FillZrqlTones(ZRQL_TONE_PARAMS tones[ZRQL_TONE_COUNT]);

// The board's tone-generator default.
extern const USHORT kKlToneGeneratorDefault[5];
