// Tone records, signal names, frequency codes and the conversions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "analyzer/tone_conversion.h"
#include "kldsp/kldsp_tone_records.h"

namespace kl::tone {
namespace {

// Pins down the byte layout of the PCI and ISA tone records, the signal name and frequency code
// lookups, and the conversion of an analysed slot into both records. The conversion tests build a
// slot with analysedSlot, pass it to convertToPCITone or convertToISATone and compare the fields
// written. Both conversions can also change the slot's on1 mean, so the order of calls on one slot
// affects later results. The table therefore gives each conversion a fresh slot, while the last
// test reuses one slot on purpose.
TEST(ToneRecords, StoredLayout) {
  REG_CPMTONE pci{};
  pci.toneIndex = 0x0102;
  pci.cadence1HiMin = 0x0A0B;
  pci.threshold = 0xBEEF;
  std::array<uint8_t, 40> bytes{};
  // Copying the record into a byte array shows where each field lies. The values have different
  // high and low bytes, so the checks cover byte order too: 0x0102 must be stored as 02 01, and
  // 0xBEEF at offset 38 puts BE in the last byte, 39.
  std::memcpy(bytes.data(), &pci, sizeof pci);
  EXPECT_EQ(bytes[0], 0x02);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(bytes[14], 0x0B);
  EXPECT_EQ(bytes[39], 0xBE);

  // This record begins with signalName, whereas the PCI one begins with toneIndex. Its threshold
  // is a 32-bit value at offset 56, where -2 is stored as FE FF FF FF.
  TONE_PARAMS isa{};
  isa.signalName = 250;
  isa.threshold = -2;
  std::array<uint8_t, 60> isaBytes{};
  std::memcpy(isaBytes.data(), &isa, sizeof isa);
  EXPECT_EQ(isaBytes[0], 250);
  EXPECT_EQ(isaBytes[56], 0xFE);
  EXPECT_EQ(isaBytes[59], 0xFF);

  CPMTONE_PARAMS table{};
  // 14 records of 40 bytes make 560, so the array must start at offset 0 without padding between
  // records. The ISA records below take 60 bytes each, giving 840.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&table.tones[14]) - reinterpret_cast<uint8_t*>(&table), 560);
  PATTERN_PARAMS patterns{};
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&patterns.tones[14]) - reinterpret_cast<uint8_t*>(&patterns), 840);
}

TEST(ToneRecords, SignalNames) {
  // The codes have gaps, at 257 and from 260 to 282, so a plain range check would accept too much.
  const std::vector<int32_t> valid = {250, 251, 252, 253, 254, 255, 256, 258, 259, 283, 284, 285, 286, 287};
  int count = 0;
  for (int32_t code = -1; code <= 300; ++code) {
    const bool expected = std::find(valid.begin(), valid.end(), code) != valid.end();
    EXPECT_EQ(isValidSignalName(code), expected ? 1 : 0) << code;
    // Adds up the return values themselves, so the total of 14 holds only if each valid code
    // returns exactly 1.
    count += isValidSignalName(code);
  }
  EXPECT_EQ(count, 14);
  EXPECT_EQ(isValidSignalName(CPM_NONE), 0);
  // 65786 becomes 250 when cut to 16 bits, so the code must be compared at its full width.
  EXPECT_EQ(isValidSignalName(65536 + 250), 0);

  struct Case {
    int32_t code;
    const char* identifier;
    const char* label;
    uint16_t type;
  };
  // Identifiers and labels are compared character for character, so changing the spelling of a
  // stored label fails here.
  for (const Case& c : std::vector<Case>{{CPM_DIAL1, "CPM_DIAL1", "dial_t1", CPM_TONE},
                                         {CPM_RINGBACK2, "CPM_RINGBACK2", "ringback_t2", CPM_TONE},
                                         {CPM_RECOFFHOOK, "CPM_RECOFFHOOK", "recieve offhook", CPM_TONE},
                                         {CPM_SIT1, "CPM_SIT1", "sit_t1", SIT_TONE},
                                         {CPM_SIT4, "CPM_SIT4", "sit_t4", SIT_TONE}}) {
    const SignalNameInfo* info = findSignalName(c.code);
    // Fatal, since the next lines dereference the entry.
    ASSERT_NE(info, nullptr) << c.code;
    EXPECT_STREQ(info->identifier, c.identifier);
    EXPECT_STREQ(info->appletLabel, c.label);
    EXPECT_EQ(info->signalType, c.type);
  }
  // Fixed numbers, because the type is stored as a number in the tone record.
  EXPECT_EQ(CPM_TONE, 0);
  EXPECT_EQ(SIT_TONE, 1);
  EXPECT_EQ(USR_TONE, 2);
}

TEST(ToneRecords, FrequencyCodes) {
  // Codes 0 to 11 are looked up. Other values pass through unchanged, such as 12, 425 and -1, so a
  // frequency already in Hz can be given too.
  const std::vector<std::pair<int32_t, int32_t>> cases = {{0, 0},     {1, 4000},  {2, 350}, {3, 440},   {4, 480},
                                                          {5, 620},   {6, 880},   {7, 950}, {8, 1100},  {9, 1400},
                                                          {10, 1750}, {11, 2060}, {12, 12}, {425, 425}, {-1, -1}};
  for (auto [code, hz] : cases) EXPECT_EQ(frequencyCodeToHz(code), hz) << code;
  EXPECT_STREQ(kFrequencyCodes[0].label, "Null");
  EXPECT_STREQ(kFrequencyCodes[1].label, "Wide");
  // The labels checked here are four characters wide, hence the leading space before 350.
  EXPECT_STREQ(kFrequencyCodes[2].label, " 350");
  EXPECT_STREQ(kFrequencyCodes[11].label, "2060");
}

// The frequency values the ISA tone record stores: the driver's codes for
// its listed tones, within 9 Hz; any other tone in Hz.
TEST(ToneRecords, MeasuredFrequenciesBecomeTheDriversCodesOrHz) {
  // For 350 Hz the accepted range is 341 to 359, with 340 and 360 just outside it and kept in Hz.
  // 4000 stays 4000, although code 1 reads as 4000 in the other direction.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},       {340, 340}, {341, 2},     {359, 2},     {360, 360},
                                               {440, 3},     {480, 4},   {620, 5},     {880, 6},     {914, 914},
                                               {950, 7},     {1100, 8},  {1400, 9},    {1429, 1429}, {1750, 10},
                                               {1777, 1777}, {2060, 11}, {2085, 2085}, {425, 425},   {4000, 4000}};
  for (const auto& [hz, value] : cases) EXPECT_EQ(frequencyValueOfHz(hz), value) << hz;
}

// A slot with the given peak frequencies and cadence means (on1, off1, on2, off2, on3, off3).
TONE_SLOT analysedSlot(std::vector<uint16_t> hz, std::array<uint16_t, 6> means) {
  // Starts from zeros, so peaks and fields not set below are 0.
  TONE_SLOT slot{};
  slot.status = SLOT_OK;
  slot.peakCount = static_cast<uint16_t>(hz.size());
  for (size_t i = 0; i < hz.size(); ++i) slot.peaks[i] = {hz[i], 100};
  // Minimum, mean and maximum are all the same, so the limits expected from a conversion must come
  // from the mean and not from a measured spread.
  for (int j = 0; j < 6; ++j) slot.pattern[j] = {means[j], means[j], means[j]};
  return slot;
}

// One analysed slot and the values expected in both records, so a row shows where the two cards'
// rules differ.
struct ConversionCase {
  const char* name;
  int tone;
  std::vector<uint16_t> hz;
  std::array<uint16_t, 6> means;
  // PCI: cycles, freq1..3, the 12 cadence limits.
  uint16_t pciCycles;
  std::array<uint16_t, 3> pciFreq;
  // Four values for each on/off element: on minimum, on maximum, off minimum, off maximum.
  std::array<uint16_t, 12> pciLimits;
  // ISA: freq1..3, the 6 times, tolerances, cycles.
  std::array<int32_t, 3> isaFreq;
  std::array<int32_t, 6> isaTimes;
  // One value expected in both toleranceHi and toleranceLo. The ISA record keeps plain times with
  // a tolerance beside them, where the PCI record holds finished limits.
  int32_t isaTolerance;
  int32_t isaCycles;
  uint16_t on1After;  // the slot's on1 mean after both conversions
};

TEST(ToneConversion, Table) {
  // PCI limits are the mean plus and minus 30 percent, cut to a whole number: 400 gives 120 and so
  // 280 to 520, and 333 gives 99 and so 234 to 432. For 60000 the upper limit of 78000 stops at
  // 65535. The dial tone has only its on times, without limits. On PCI the 3000 ms for a tone
  // without a gap applies to the dial tone alone; on ISA it applies to the other tones too, even
  // when the mean is 0. Both records get frequencies in Hz, so 440 stays 440 and does not become
  // code 3.
  const std::vector<ConversionCase> cases = {
      {"ringback 400/2000",
       kRingbackTone,
       {440, 480},
       {400, 2000, 0, 0, 0, 0},
       1,
       {440, 480, 0},
       {280, 520, 1400, 2600, 0, 0, 0, 0, 0, 0, 0, 0},
       {440, 480, 0},
       {400, 2000, 0, 0, 0, 0},
       30,
       1,
       400},
      {"on 333 gives t = 99",
       kRingbackTone,
       {},
       {333, 333, 0, 0, 0, 0},
       1,
       {0, 0, 0},
       {234, 432, 234, 432, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0},
       {333, 333, 0, 0, 0, 0},
       30,
       1,
       333},
      {"continuous dial tone",
       kDialTone,
       {350, 440},
       {2990, 0, 0, 0, 0, 0},
       1,
       {350, 440, 0},
       {3000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {350, 440, 0},
       {3000, 0, 0, 0, 0, 0},
       0,
       1,
       3000},
      {"dial tone with a cadence keeps on times only",
       kDialTone,
       {425},
       {1000, 250, 800, 300, 0, 0},
       1,
       {425, 0, 0},
       {1000, 0, 0, 0, 800, 0, 0, 0, 0, 0, 0, 0},
       {425, 0, 0},
       {1000, 250, 800, 300, 0, 0},
       0,
       1,
       1000},
      {"continuous busy tone",
       kBusyTone,
       {480, 620},
       {2990, 0, 0, 0, 0, 0},
       1,
       {480, 620, 0},
       {2093, 3887, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {480, 620, 0},
       {3000, 0, 0, 0, 0, 0},
       30,
       3,
       3000},
      {"busy 500/500",
       kBusyTone,
       {480, 620},
       {500, 500, 0, 0, 0, 0},
       1,
       {480, 620, 0},
       {350, 650, 350, 650, 0, 0, 0, 0, 0, 0, 0, 0},
       {480, 620, 0},
       {500, 500, 0, 0, 0, 0},
       30,
       3,
       500},
      {"hang-up tone, three peaks, three elements",
       kHangupTone,
       {950, 1400, 1800},
       {330, 30, 330, 30, 330, 1000},
       3,
       {950, 1400, 1800},
       {231, 429, 21, 39, 231, 429, 21, 39, 231, 429, 700, 1300},
       {950, 1400, 1800},
       {330, 30, 330, 30, 330, 1000},
       30,
       3,
       330},
      {"no peaks",
       kRingbackTone,
       {},
       {0, 0, 0, 0, 0, 0},
       1,
       {0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0},
       {3000, 0, 0, 0, 0, 0},
       30,
       1,
       3000},
      {"limits stop at 65535",
       kRingbackTone,
       {},
       {60000, 65535, 0, 0, 0, 0},
       1,
       {0, 0, 0},
       {42000, 65535, 45875, 65535, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0},
       {60000, 65535, 0, 0, 0, 0},
       30,
       1,
       60000},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // PCI first on its own slot, so that the ISA rule of 3000 ms does not leak into it.
    TONE_SLOT pciSlot = analysedSlot(c.hz, c.means);
    REG_CPMTONE pci{};
    // Fills the record with ones first, so a field the conversion forgets to write shows up
    // instead of passing as 0. The index and signal name set next belong to the caller and must
    // come through unchanged.
    std::memset(&pci, 0xFF, sizeof pci);
    pci.toneIndex = 7;
    pci.signalName = CPM_BUSY2;
    EXPECT_EQ(convertToPCITone(&pci, &pciSlot, c.tone), 1);
    EXPECT_EQ(pci.toneIndex, 7);
    EXPECT_EQ(pci.signalName, CPM_BUSY2);
    EXPECT_EQ(pci.signalType, CPM_TONE);
    EXPECT_EQ(pci.cycles, c.pciCycles);
    EXPECT_EQ(pci.threshold, 0);
    EXPECT_EQ((std::array<uint16_t, 3>{pci.freq1, pci.freq2, pci.freq3}), c.pciFreq);
    // Gathers the twelve limits in the order of the table, so one comparison covers them all.
    const std::array<uint16_t, 12> limits = {pci.cadence1HiMin, pci.cadence1HiMax, pci.cadence1LoMin,
                                             pci.cadence1LoMax, pci.cadence2HiMin, pci.cadence2HiMax,
                                             pci.cadence2LoMin, pci.cadence2LoMax, pci.cadence3HiMin,
                                             pci.cadence3HiMax, pci.cadence3LoMin, pci.cadence3LoMax};
    EXPECT_EQ(limits, c.pciLimits);

    TONE_SLOT isaSlot = analysedSlot(c.hz, c.means);
    TONE_PARAMS isa{};
    // This fill makes each 32-bit field a large positive number, which none of the expected values
    // equals.
    std::memset(&isa, 0x7F, sizeof isa);
    isa.toneIndex = 9;
    isa.signalName = CPM_RINGBACK1;
    EXPECT_EQ(convertToISATone(&isa, &isaSlot, c.tone), 1);
    EXPECT_EQ(isa.toneIndex, 9);
    EXPECT_EQ(isa.signalName, CPM_RINGBACK1);
    EXPECT_EQ((std::array<int32_t, 3>{isa.freq1, isa.freq2, isa.freq3}), c.isaFreq);
    EXPECT_EQ((std::array<int32_t, 6>{isa.cadence1Hi, isa.cadence1Lo, isa.cadence2Hi, isa.cadence2Lo, isa.cadence3Hi,
                                      isa.cadence3Lo}),
              c.isaTimes);
    EXPECT_EQ(isa.toleranceHi, c.isaTolerance);
    EXPECT_EQ(isa.toleranceLo, c.isaTolerance);
    EXPECT_EQ(isa.cycles, c.isaCycles);
    EXPECT_EQ(isa.threshold, 0);
    // Reads the slot that only the ISA conversion has touched. A tone without a gap has had its
    // mean replaced by 3000, as in the busy row that starts at 2990.
    EXPECT_EQ(isaSlot.pattern[TONE_ON1].mean, c.on1After);
  }
}

TEST(ToneConversion, DialRuleStaysInTheSlot) {
  TONE_SLOT slot = analysedSlot({350, 440}, {2990, 0, 0, 0, 0, 0});
  REG_CPMTONE pci{};
  convertToPCITone(&pci, &slot, kRingbackTone);
  EXPECT_EQ(slot.pattern[TONE_ON1].mean, 2990);  // only the dial slot on PCI
  convertToPCITone(&pci, &slot, kDialTone);
  EXPECT_EQ(slot.pattern[TONE_ON1].mean, 3000);
  // A dial tone's on time goes into the minimum as it is. With the 30 percent rule it would be
  // 2100.
  EXPECT_EQ(pci.cadence1HiMin, 3000);
  // A later conversion of the same slot sees the stored value.
  convertToPCITone(&pci, &slot, kRingbackTone);
  // 30 percent of the stored 3000 is 900, giving 2100 to 3900. From the first value of 2990 the
  // limits would be 2093 and 3887, so converting as a dial tone first changes what a later
  // conversion writes.
  EXPECT_EQ(pci.cadence1HiMin, 2100);
  EXPECT_EQ(pci.cadence1HiMax, 3900);
}

}  // namespace
}  // namespace kl::tone
