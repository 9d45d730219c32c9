// The rows of a tone profile: one per analysed tone taken from a CPM set,
// each converted into the bus's tone record, with the values the text
// profile, the Preview and its printout show.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

#include "analysis_sets.h"
#include "kldsp/kldsp_tone_records.h"

// Slot indexes of the tones.
enum : int { SLOT_DIAL = 0, SLOT_RINGBACK, SLOT_BUSY, SLOT_HANGUP, SLOT_USER };

// The sets a tone is taken from: bit 0 set 1, bit 1 set 2.
using ToneChoice = std::array<int, kTonesPerSet>;
inline constexpr int kFromSet1 = 1, kFromSet2 = 2;
// The sets a tone's combo text takes: "CPM Set1", "CPM Set2", "Both"; none else.
int SetsOfChoice(const QString& text);
ToneChoice ChoiceOf(const std::array<QString, kTonesPerSet>& texts);

struct ProfileRow {
  int tone = 0;   // SLOT_DIAL .. SLOT_USER
  int set = 0;    // 0 or 1
  QString label;  // "DIAL_T1", "BUSY_T2", "USER_T1", ...
  int index = 0;  // the row's number in the profile, from 0
  uint16_t signalName = 0;
  std::array<int, 3> freq{};     // Hz
  std::array<int, 6> cadence{};  // on1, off1, on2, off2, on3, off3 in ms
  int toleranceHi = 0, toleranceLo = 0;
  int cycles = 1;
  int threshold = 0;
  // The PCI record, numbered from 1 (record 0 stays empty); for a USER row
  // the frequencies and limits of the user-tone record.
  REG_CPMTONE pci{};
  TONE_PARAMS isa{};  // the ISA record, its frequencies as the driver reads them
};

// The rows of the chosen tones in profile order: DIAL, RINGBACK, BUSY,
// HANGUP, each from set 1 then set 2, numbered from 1 per tone (HANGUP rows
// carry the BUSY label), then the USER rows; only slots whose cadence was
// found give rows. Each slot taken is converted as its tone (a dial tone
// without an off time lasts 3000 ms, in the slot too).
std::vector<ProfileRow> BuildProfileRows(AnalysisTable& table, const ToneChoice& choice, bool isa);

// The tones marked for the profile in the table's slots.
ToneChoice ChoiceInProfile(const AnalysisTable& table);

// The fifteen cells of a row as the Preview lists them; a USER row shows
// the user tone's index.
QStringList PreviewCells(const ProfileRow& row, int userToneIndex);
