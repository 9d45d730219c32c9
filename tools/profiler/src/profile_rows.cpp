/*
 * Turns measured tone slots into numbered profile rows. ChoiceOf, from combo texts, or
 * ChoiceInProfile, from the table's marks, gives a set mask per tone; BuildProfileRows converts
 * the chosen slots into driver records and copies their measures; PreviewCells formats a finished
 * row. Building is not read-only, because the conversion of a call-progress tone works on the
 * table's own slot.
 */
#include "profile_rows.h"

#include "analyzer/tone_conversion.h"

namespace {

// How each call-progress tone is written: its label, the signal names of its
// first and second row, and its tolerances.
struct ToneKind {
  const char* label;
  uint16_t firstName, secondName;
  int tolerance;
};
// Indexed by slot number, so the order must stay DIAL, RINGBACK, BUSY, HANGUP. The hangup entry
// uses the busy label with the two busy signal names swapped.
const ToneKind kKinds[] = {
    {"DIAL_T", CPM_DIAL1, CPM_DIAL2, 0},
    {"RINGBACK_T", CPM_RINGBACK1, CPM_RINGBACK2, 30},
    {"BUSY_T", CPM_BUSY1, CPM_BUSY2, 30},
    {"BUSY_T", CPM_BUSY2, CPM_BUSY1, 30},
};
constexpr int kUserTolerance = 30;

// ProfileRow has room for six cadence values, so TONE_PATTERN_ELEMENTS must not exceed 6.
void TakeMeasures(ProfileRow& row, const TONE_SLOT& slot) {
  for (int i = 0; i < 3; ++i) row.freq[size_t(i)] = slot.peaks[i].frequency;
  for (int e = 0; e < TONE_PATTERN_ELEMENTS; ++e) row.cadence[size_t(e)] = slot.pattern[e].mean;
}

}  // namespace

std::vector<ProfileRow> BuildProfileRows(AnalysisTable& table, const ToneChoice& choice, bool isa) {
  std::vector<ProfileRow> rows;
  int index = 0;
  for (int tone = SLOT_DIAL; tone <= SLOT_HANGUP; ++tone) {
    const ToneKind& kind = kKinds[tone];
    // Counts the rows made for this tone, not the sets: when only set 2 yields a dial tone, it is
    // DIAL_T1 with the first signal name.
    int n = 1;
    for (int set = 0; set < kCpmSets; ++set) {
      if (!(choice[size_t(tone)] & (1 << set))) continue;
      TONE_SLOT& slot = table.sets[size_t(set)].slots[tone];
      // Only a measured cadence makes a record: the zero pattern of a slot
      // without one would read as a steady tone.
      if (slot.status != SLOT_OK) continue;
      ProfileRow row;
      row.tone = tone;
      row.set = set;
      row.label = QString("%1%2").arg(kind.label).arg(n);
      // Runs on across tones: two dial rows and one busy row get 0, 1 and 2. Skipped slots use no
      // number.
      row.index = index++;
      row.signalName = n == 1 ? kind.firstName : kind.secondName;
      if (isa) {
        kl::tone::convertToISATone(&row.isa, &slot, tone);
        row.isa.signalName = row.signalName;
        row.isa.toneIndex = row.index;
        int32_t* freqs[] = {&row.isa.freq1, &row.isa.freq2, &row.isa.freq3};
        // Replaces the Hz values in the ISA record only; row.freq keeps Hz for the text and the
        // Preview.
        for (int32_t* f : freqs) *f = kl::tone::frequencyValueOfHz(*f);
        row.cycles = row.isa.cycles;
      } else {
        kl::tone::convertToPCITone(&row.pci, &slot, tone);
        row.pci.signalName = row.signalName;
        // Row 0 becomes tone 1, matching the record position WriteProfileText gives it.
        row.pci.toneIndex = uint16_t(row.index + 1);
        row.cycles = row.pci.cycles;
      }
      row.toleranceHi = row.toleranceLo = kind.tolerance;
      // Must follow the conversion, which may change the slot's pattern, so that the row shows the
      // same times as the record.
      TakeMeasures(row, slot);
      rows.push_back(row);
      ++n;
    }
  }
  for (int set = 0; set < kCpmSets; ++set) {
    const TONE_SLOT& slot = table.sets[size_t(set)].slots[SLOT_USER];
    if (!(choice[SLOT_USER] & (1 << set)) || slot.status != SLOT_OK) continue;
    ProfileRow row;
    row.tone = SLOT_USER;
    row.set = set;
    // Numbered by set, unlike the labels above: a user tone found only in set 2 is USER_T2.
    row.label = QString("USER_T%1").arg(set + 1);
    row.index = index++;
    row.toleranceHi = row.toleranceLo = kUserTolerance;
    row.cycles = 1;
    row.threshold = slot.envelopeMax;
    // The user record's frequencies and limits are those of a cadenced tone.
    TONE_SLOT measured = slot;
    // Converts a copy, so the table's slot stays as measured. The PCI layout is used for both
    // buses because PlaceUserRecord takes its words from row.pci.
    kl::tone::convertToPCITone(&row.pci, &measured, kl::tone::kRingbackTone);
    TakeMeasures(row, slot);
    rows.push_back(row);
  }
  return rows;
}

ToneChoice ChoiceInProfile(const AnalysisTable& table) {
  ToneChoice choice{};
  // A tone marked in both sets gets 1 | 2 = 3.
  for (int set = 0; set < kCpmSets; ++set)
    for (int tone = 0; tone < kTonesPerSet; ++tone)
      if (table.sets[size_t(set)].slots[tone].useInProfile) choice[size_t(tone)] |= 1 << set;
  return choice;
}

QStringList PreviewCells(const ProfileRow& row, int userToneIndex) {
  // The order must match the Preview's columns: label, index, 3 frequencies, 6 times, 2
  // tolerances, cycles and threshold.
  QStringList cells{row.label, QString::number(row.tone == SLOT_USER ? userToneIndex : row.index)};
  for (int f : row.freq) cells << QString::asprintf("%4d", f);
  for (int c : row.cadence) cells << QString::asprintf("%4d", c);
  cells << QString::number(row.toleranceHi) << QString::number(row.toleranceLo) << QString::number(row.cycles)
        << QString::number(row.threshold);
  return cells;
}

int SetsOfChoice(const QString& text) {
  // The match is exact, including case; other text gives 0, and the tone then yields no row.
  if (text == "CPM Set1") return kFromSet1;
  if (text == "CPM Set2") return kFromSet2;
  if (text == "Both") return kFromSet1 | kFromSet2;
  return 0;
}

ToneChoice ChoiceOf(const std::array<QString, kTonesPerSet>& texts) {
  ToneChoice choice{};
  for (int t = 0; t < kTonesPerSet; ++t) choice[size_t(t)] = SetsOfChoice(texts[size_t(t)]);
  return choice;
}
