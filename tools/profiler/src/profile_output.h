// The profile output: the text profile CPMTONE.CFG and the drivers' tone
// tables built with it (15 PCI records, 15 ISA records, the three user
// tones), written into the drivers' parameter keys, and the user tones read
// back from them.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

#include "analysis_sets.h"
#include "applets/parameter_images.h"
#include "kldsp/kldsp_tone_records.h"
#include "profile_rows.h"

// The user tone's record options of the Advanced dialog.
struct UserToneOptions {
  int eventMask = 1;
  int event = 0;  // 0 Event, 1 Ringback, 2 Busy, 3 Fax, 4 Loop Off, 5 Digit
  char digit = '1';
  int id = 1;
  int cycles = 1;
  int index = 15;  // 15..17
};

// What a registry write did: the keys' values written and those that failed.
struct RegistryWrite {
  QStringList written;
  QStringList failed;
  bool Ok() const { return failed.isEmpty(); }
};

class ProfileOutput {
 public:
  // Zeroes the image of the bus in use and starts the records from the first.
  void ClearImage(bool isa);
  // Builds the rows of the tones marked in the table, the bus's image and
  // the user tone's record, then writes the text profile: 1 when written,
  // 0 when the table was not analysed (nothing is built) or the file cannot
  // be created.
  int WriteProfileText(const QString& path, AnalysisTable& table, bool isa, const UserToneOptions& user);
  // Writes the images the chosen tones changed into every parameter key of
  // the bus that exists; a tone image that holds none of them is not
  // written (a failure).
  RegistryWrite WriteRegistry(bool isa) const;
  // Resets the user tones and reads them from board 0's key (PCI) or the ISA
  // driver's key: 1 when read; a failure shows its message.
  int ReadFromRegistry(bool isa);

  CPMTONE_PARAMS pciImage{};
  PATTERN_PARAMS isaImage{};
  kl::applet::UserTones userImage{};
  int nextIndex = 0;
  int rowNumber = 0;
  // The images hold the rows of the last text write.
  bool tablesBuilt = false;
  // The tones taken from any set.
  bool useDial = false, useRingback = false, useBusy = false, useHangup = false, useUser = false;
  // The Make Profile dialog's predefined tones: the two fax tones and the
  // four special-information tones.
  std::array<int, 6> predefined{};

 private:
  void PlaceUserRecord(const std::vector<ProfileRow>& rows, bool isa, const UserToneOptions& user);
};

// The text of a profile: its header and one line per row.
QString ProfileText(const std::vector<ProfileRow>& rows, bool isa);
// Removes the file when it is there: 1 when it is absent afterwards.
int DeleteFileIfExists(const QString& path);
