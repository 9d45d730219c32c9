// Call-progress tone records as the boards and the drivers' registry values
// hold them: REG_CPMTONE for the PCI boards, TONE_PARAMS for the ISA boards,
// the signal-name codes and signal types they carry, and the frequency codes
// of the ISA record.
//
// Both records are byte-packed and little-endian, exactly as stored in the
// "CPMTONE_PARAMS" (15 REG_CPMTONE) and "PATTERN_PARAMS" (15 TONE_PARAMS)
// registry values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "tone records are stored little-endian and used in place");

#pragma pack(push, 1)

// The DSP's own tone record: 20 16-bit words.
struct REG_CPMTONE {
  uint16_t toneIndex;   // 0..14 call-progress tones, 15..17 user tones
  uint16_t signalName;  // signal-name code, 0 = none
  uint16_t signalType;  // CPM_TONE, SIT_TONE or USR_TONE
  uint16_t cycles;      // cadence repetitions required
  uint16_t freq1;       // Hz, 0 = none
  uint16_t freq2;
  uint16_t freq3;
  uint16_t cadence1HiMin;  // on (Hi) and off (Lo) time limits in ms
  uint16_t cadence1HiMax;
  uint16_t cadence1LoMin;
  uint16_t cadence1LoMax;
  uint16_t cadence2HiMin;
  uint16_t cadence2HiMax;
  uint16_t cadence2LoMin;
  uint16_t cadence2LoMax;
  uint16_t cadence3HiMin;
  uint16_t cadence3HiMax;
  uint16_t cadence3LoMin;
  uint16_t cadence3LoMax;
  uint16_t threshold;  // 0 = the firmware's default
};

// The ISA driver's tone record: 15 32-bit integers.
struct TONE_PARAMS {
  int32_t signalName;
  int32_t toneIndex;  // 0..14
  int32_t freq1;      // frequency code 0..11, or Hz when above 11
  int32_t freq2;
  int32_t freq3;
  int32_t cadence1Hi;  // on and off times in ms
  int32_t cadence1Lo;
  int32_t cadence2Hi;
  int32_t cadence2Lo;
  int32_t cadence3Hi;
  int32_t cadence3Lo;
  int32_t toleranceHi;  // percent applied to the on times
  int32_t toleranceLo;  // percent applied to the off times
  int32_t cycles;
  int32_t threshold;  // 0 = default
};

inline constexpr int CPM_TONE_TABLE_SIZE = 15;

// Content of the "CPMTONE_PARAMS" registry value.
struct CPMTONE_PARAMS {
  REG_CPMTONE tones[CPM_TONE_TABLE_SIZE];
};

// Content of the "PATTERN_PARAMS" registry value.
struct PATTERN_PARAMS {
  TONE_PARAMS tones[CPM_TONE_TABLE_SIZE];
};

#pragma pack(pop)

static_assert(sizeof(REG_CPMTONE) == 40);
static_assert(sizeof(TONE_PARAMS) == 60);
static_assert(sizeof(CPMTONE_PARAMS) == 600);
static_assert(sizeof(PATTERN_PARAMS) == 900);
static_assert(offsetof(REG_CPMTONE, cadence1HiMin) == 14);
static_assert(offsetof(REG_CPMTONE, threshold) == 38);
static_assert(offsetof(TONE_PARAMS, cadence1Hi) == 20);
static_assert(offsetof(TONE_PARAMS, threshold) == 56);

// Signal types (word 2 of REG_CPMTONE).
inline constexpr uint16_t CPM_TONE = 0;
inline constexpr uint16_t SIT_TONE = 1;
inline constexpr uint16_t USR_TONE = 2;

// Signal-name codes.
inline constexpr uint16_t CPM_NONE = 0;
inline constexpr uint16_t CPM_DIAL1 = 250;
inline constexpr uint16_t CPM_DIAL2 = 251;
inline constexpr uint16_t CPM_DIAL3 = 252;
inline constexpr uint16_t CPM_BUSY1 = 253;
inline constexpr uint16_t CPM_RINGBACK1 = 254;
inline constexpr uint16_t CPM_BUSY2 = 255;
inline constexpr uint16_t CPM_RINGBACK2 = 256;
inline constexpr uint16_t CPM_FAX1 = 258;
inline constexpr uint16_t CPM_FAX2 = 259;
inline constexpr uint16_t CPM_RECOFFHOOK = 283;
inline constexpr uint16_t CPM_SIT1 = 284;
inline constexpr uint16_t CPM_SIT2 = 285;
inline constexpr uint16_t CPM_SIT3 = 286;
inline constexpr uint16_t CPM_SIT4 = 287;

namespace kl::tone {

struct SignalNameInfo {
  uint16_t code;
  const char* identifier;   // as the monitoring application names it
  const char* appletLabel;  // as the applets list it
  uint16_t signalType;
};

// The 14 signal names a tone record may carry, in code order.
inline constexpr SignalNameInfo kSignalNames[] = {
    {CPM_DIAL1, "CPM_DIAL1", "dial_t1", CPM_TONE},
    {CPM_DIAL2, "CPM_DIAL2", "dial_t2", CPM_TONE},
    {CPM_DIAL3, "CPM_DIAL3", "dial_t3", CPM_TONE},
    {CPM_BUSY1, "CPM_BUSY1", "busy_t1", CPM_TONE},
    {CPM_RINGBACK1, "CPM_RINGBACK1", "ringback_t1", CPM_TONE},
    {CPM_BUSY2, "CPM_BUSY2", "busy_t2", CPM_TONE},
    {CPM_RINGBACK2, "CPM_RINGBACK2", "ringback_t2", CPM_TONE},
    {CPM_FAX1, "CPM_FAX1", "fax_t1", CPM_TONE},
    {CPM_FAX2, "CPM_FAX2", "fax_t2", CPM_TONE},
    {CPM_RECOFFHOOK, "CPM_RECOFFHOOK", "recieve offhook", CPM_TONE},
    {CPM_SIT1, "CPM_SIT1", "sit_t1", SIT_TONE},
    {CPM_SIT2, "CPM_SIT2", "sit_t2", SIT_TONE},
    {CPM_SIT3, "CPM_SIT3", "sit_t3", SIT_TONE},
    {CPM_SIT4, "CPM_SIT4", "sit_t4", SIT_TONE},
};

// The entry of a signal-name code, or nullptr when the code names no signal
// (0, 257, 260..282 and anything outside 250..287).
constexpr const SignalNameInfo* findSignalName(int32_t code) {
  for (const SignalNameInfo& info : kSignalNames) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

// 1 when the code is one of the 14 signal names, else 0.
constexpr int isValidSignalName(int32_t code) { return findSignalName(code) != nullptr ? 1 : 0; }

struct FrequencyCodeInfo {
  int32_t code;
  const char* label;  // as the ISA applet lists it
  int32_t hz;         // as the ISA driver puts it into the DSP record
};

// Frequency codes of TONE_PARAMS; a value above 11 is a frequency in Hz.
inline constexpr FrequencyCodeInfo kFrequencyCodes[] = {
    {0, "Null", 0},   {1, "Wide", 4000}, {2, " 350", 350},  {3, " 440", 440},  {4, " 480", 480},   {5, " 620", 620},
    {6, " 880", 880}, {7, " 950", 950},  {8, "1100", 1100}, {9, "1400", 1400}, {10, "1750", 1750}, {11, "2060", 2060},
};
inline constexpr int32_t kLastFrequencyCode = 11;

// Hz of a TONE_PARAMS frequency value: codes 0..11 by the table, any other
// value is already in Hz and returned unchanged.
constexpr int32_t frequencyCodeToHz(int32_t value) {
  return value >= 0 && value <= kLastFrequencyCode ? kFrequencyCodes[value].hz : value;
}

// The TONE_PARAMS value of a measured frequency: the code of a listed tone
// (codes 2 and up; 1 is the wide band) within 9 Hz, else the frequency
// itself in Hz, which the driver takes as it is.
constexpr int32_t frequencyValueOfHz(int32_t hz) {
  if (hz == 0) return 0;
  for (const FrequencyCodeInfo& f : kFrequencyCodes)
    if (f.code >= 2 && f.hz - hz <= 9 && hz - f.hz <= 9) return f.code;
  return hz;
}

}  // namespace kl::tone
