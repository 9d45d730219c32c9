/*
 * Turns the rows of an analysed table into a text profile and into the binary images the drivers
 * read from the registry. WriteProfileText builds the rows, fills the image of one bus, merges the
 * user tone into the records read back from the registry, and only then writes the file.
 * WriteRegistry later stores those images, so it depends on tablesBuilt and nextIndex from that
 * build and must be called for the same bus.
 */
#include "profile_output.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include "analyzer/tone_analysis.h"
#include "applets/service_registry.h"
#include "ui/ui_services.h"
#include "win32/fileapi.h"

namespace {

constexpr int kPciBoardKeys = 8;
constexpr const char* kIsaService = "KLDSP";
const QString kDashes = QString(86, '-');

QString PciBoardService(int board) { return QString("ZRPCI\\ZRPCI%1").arg(board); }

// The longest label, RINGBACK_T2, has 11 characters, so a width of 12 still leaves a blank before
// the number.
QString LabelField(const ProfileRow& row) {
  // "DIAL_T1     0", "RINGBACK_T1  1", "USER_T1    5": the labels fill 12
  // characters, the user tone's 11.
  const int width = row.tone == SLOT_USER ? 11 : 12;
  return "\n" + row.label.leftJustified(width, ' ') + QString::asprintf("%2d", row.index);
}

// Each value takes five characters, a blank and four places; one above 9999 widens its field and
// shifts the rest of the line.
QString Fields(const int* values, size_t count) {
  QString out;
  for (size_t i = 0; i < count; ++i) out += QString::asprintf(" %4d", values[i]);
  return out;
}

// ISA rows and user rows carry tolerances, cycles and threshold; other PCI rows end after the
// three on/off pairs.
QString RowText(const ProfileRow& row, bool isa) {
  QString line = LabelField(row) + Fields(row.freq.data(), row.freq.size());
  if (isa || row.tone == SLOT_USER) {
    line += Fields(row.cadence.data(), row.cadence.size());
    line += QString::asprintf(" %4d %4d %2d %4d", row.toleranceHi, row.toleranceLo, row.cycles, row.threshold);
    return line;
  }
  for (int j = 0; j < 3; ++j) {
    const int on = row.cadence[2 * size_t(j)];
    // A PCI dial tone is written as steady: whatever off times were measured, each pair gets 0, so
    // 3000 ms on prints as 3000 and 0.
    const int off = row.tone == SLOT_DIAL ? 0 : row.cadence[2 * size_t(j) + 1];
    line += QString::asprintf(" %4d %4d", on, off);
  }
  return line;
}

// Sets a value of every key of the bus that exists.
void WriteValue(RegistryWrite& result, bool isa, const char* value, const void* data, DWORD size) {
  const int boards = isa ? 1 : kPciBoardKeys;
  int written = 0;
  for (int b = 0; b < boards; ++b) {
    const QString service = isa ? QString(kIsaService) : PciBoardService(b);
    const QString name = service + "\\Parameters\\" + value;
    const QByteArray key = service.toLocal8Bit();
    // 1 counts as written and 0 as failed; any other result is passed over, so absent boards are
    // not reported one by one.
    const int r = kl::applet::setExistingBinaryParameter(key.constData(), value, data, size);
    if (r == 1) {
      result.written << name;
      ++written;
    } else if (r == 0) {
      result.failed << name;
    }
  }
  // WriteRegistry passes one result to both of its calls, so when no key exists this message is
  // added by the first and not repeated by the second.
  if (written == 0 && result.failed.isEmpty())
    result.failed << (isa ? QString(kIsaService) + "\\Parameters (no such key)" : QString("ZRPCI: no board key"));
}

}  // namespace

// Lines start with their newline instead of ending with it, and LabelField does the same, so the
// text opens with an empty line and the last row has no newline after it.
QString ProfileText(const std::vector<ProfileRow>& rows, bool isa) {
  QString text;
  text += "\n; Call Progress Monitoring configuration file";
  text += "\n; for the Orvanta Zrpci Device Driver";
  text += "\n;";
  text += "\n\n\n";
  text += "\n;" + kDashes;
  text += "\n;";
  text += "\n;Tone type  Index Frequencies           Cadences            Tolerance Cycles Threshold ";
  text += "\n;            1    2    3  hi1  lo1  hi2  lo2  hi3  lo3 hi(%) lo(%)                ";
  text += "\n;" + kDashes;
  text += "\n";
  text += "\n\n";
  for (const ProfileRow& row : rows) text += RowText(row, isa);
  return text;
}

// Call this before a new build: WriteProfileText overwrites only the records it fills, and later
// ones keep their old contents. The other bus's image and the user tones are left alone.
void ProfileOutput::ClearImage(bool isa) {
  if (isa)
    isaImage = PATTERN_PARAMS{};
  else
    pciImage = CPMTONE_PARAMS{};
  nextIndex = 0;
}

int ProfileOutput::WriteProfileText(const QString& path, AnalysisTable& table, bool isa, const UserToneOptions& user) {
  rowNumber = 0;
  tablesBuilt = false;
  if (table.run.analysed != 1) return 0;
  const std::vector<ProfileRow> rows = BuildProfileRows(table, ChoiceInProfile(table), isa);
  // The PCI records start at 1; record 0 stays empty.
  nextIndex = isa ? 0 : 1;
  for (const ProfileRow& row : rows) {
    // User rows go into userImage through PlaceUserRecord, so they take no tone record and
    // nextIndex does not count them; rowNumber below does.
    if (row.tone == SLOT_USER) continue;
    if (isa)
      isaImage.tones[nextIndex] = row.isa;
    else
      pciImage.tones[nextIndex] = row.pci;
    ++nextIndex;
  }
  PlaceUserRecord(rows, isa, user);
  rowNumber = int(rows.size());
  // Set before the file is opened: if the file then fails, the result is 0 but the images are
  // complete and WriteRegistry will still accept them.
  tablesBuilt = true;

  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
  const QByteArray text = ProfileText(rows, isa).toLocal8Bit();
  const bool written = file.write(text) == text.size();
  file.close();
  if (!written) return 0;
  table.run.profileWritten = 1;
  return 1;
}

// Starts from the registry's records so that the two slots not chosen keep their values when the
// whole image is written back. The options are stored even without a user row; the frequencies and
// limits then stay as read. With rows from both sets, the later one, set 2, overwrites set 1.
void ProfileOutput::PlaceUserRecord(const std::vector<ProfileRow>& rows, bool isa, const UserToneOptions& user) {
  ReadFromRegistry(isa);
  // With a first index of 15, index 16 gives slot 1, and 20 is clamped to 17 and gives slot 2.
  const int slot = std::clamp(user.index, kl::applet::kFirstUserToneIndex, kl::applet::kFirstUserToneIndex + 2) -
                   kl::applet::kFirstUserToneIndex;
  kl::applet::UserToneRecord& record = userImage.tone[slot];
  record.word[0] = uint16_t(user.index);
  // The PCI driver loads the user tones of id 0, the ISA driver those of any other id.
  record.word[1] = isa ? uint16_t(user.id) : 0;
  record.word[2] = kl::applet::kUserToneSignalType;
  record.word[3] = uint16_t(std::clamp(user.cycles, 0, 65535));
  // Going through uint8_t stops sign extension: where char is signed, 0xE9 is stored as 0x00E9 and
  // not 0xFFE9.
  record.digit = uint16_t(uint8_t(user.digit));
  record.eventType = uint16_t(user.event);
  record.eventMask = uint16_t(user.eventMask);
  for (const ProfileRow& row : rows) {
    if (row.tone != SLOT_USER) continue;
    // Words 4..18: the frequencies and the cadence limits; word 19 keeps the threshold read.
    uint16_t words[20];
    // Copies the first 40 bytes of the PCI record, so REG_CPMTONE must be at least that long and
    // its words must line up with the user record's.
    std::memcpy(words, &row.pci, sizeof words);
    for (int w = 4; w <= 18; ++w) record.word[w] = words[w];
  }
}

int ProfileOutput::ReadFromRegistry(bool isa) {
  // The defaults come first, so each failure below leaves a complete set of user tones behind.
  for (int r = 0; r < int(kl::applet::kUserToneRecords); ++r) userImage.tone[r] = kl::applet::userToneDefault(r);
  const char* service = isa ? kIsaService : "ZRPCI\\ZRPCI0";
  HKEY key = kl::applet::openServiceKey(service, "Parameters");
  if (!key) {
    AfxMessageBox(isa ? "ConfigFile.cpp::ReadFromRegistry()::Unable to open KLDSP\\Parameters the Key"
                      : "ConfigFile.cpp::ReadFromRegistry()::Unable to open ZRPCI\\ZRPCI0\\Parameters the Key");
    return 0;
  }
  // The query fills a temporary, so a failed read cannot leave userImage half changed. A value
  // larger than the structure fails with ERROR_MORE_DATA and the defaults stay.
  kl::applet::UserTones read{};
  DWORD size = sizeof read;
  DWORD type = 0;
  const LONG rc =
      RegQueryValueExA(key, kl::applet::kUserToneValue, nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    AfxMessageBox("ConfigFile.cpp::ReadFromRegistry()::Unable to read the registry");
    return 0;
  }
  // A shorter value fills only its length.
  std::memcpy(&userImage, &read, std::min<size_t>(size, sizeof userImage));
  return 1;
}

RegistryWrite ProfileOutput::WriteRegistry(bool isa) const {
  RegistryWrite result;
  if (!tablesBuilt) {
    result.failed << "no tone table was built";
    return result;
  }
  if (useDial || useRingback || useBusy || useHangup) {
    // A table of none of the chosen tones would only wipe the drivers' tones.
    if (nextIndex == (isa ? 0 : 1))
      result.failed << QString(isa ? kl::applet::kPatternValue : kl::applet::kCpmToneValue) +
                           ": no chosen tone has a measured cadence; the drivers' table is left as it was";
    else if (isa)
      WriteValue(result, true, kl::applet::kPatternValue, &isaImage, sizeof isaImage);
    else
      WriteValue(result, false, kl::applet::kCpmToneValue, &pciImage, sizeof pciImage);
  }
  // Independent of the tone table: the user tones are written even when that table was held back.
  if (useUser) WriteValue(result, isa, kl::applet::kUserToneValue, &userImage, sizeof userImage);
  return result;
}

int DeleteFileIfExists(const QString& path) {
  const QByteArray name = path.toLocal8Bit();
  if (kl::tone::fileExists(name.constData())) DeleteFileA(name.constData());
  // Looks again instead of using the result of the delete, so a file that was never there also
  // gives 1.
  return kl::tone::fileExists(name.constData()) ? 0 : 1;
}
