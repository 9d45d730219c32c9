/*
 * Puts the profiler settings into words and verifies them before a recording. SettingsText only
 * formats, while VerifyProfilerSettings acts on the system: it changes the current directory,
 * probes the data files and tests the lines. Findings are collected in the SettingsCheck passed
 * in, so one problem does not hide the next. In both, the wizard mode decides whether the CPM
 * sets' own channels matter.
 */
#include "settings_summary.h"

#include <QFile>
#include <QFileInfo>

#include "analyzer/tone_slot.h"
#include "profiler_commands.h"
#include "win32/winbase.h"

namespace {

const char* const kToneLines[kTonesPerSet] = {"            DIAL", "            RINGBACK", "            BUSY",
                                              "            HANGUP", "            USER"};
const char* const kNetworkLines[2] = {"        -Telephone Network: Public Network",
                                      "        -Telephone Network: PBX Network"};

QString Number(const char* label, int value) { return QString::asprintf("%s%d", label, value); }

// A data file the recording will write: its path must fit the analysis
// slot, and the file must be one the directory lets us create.
void CheckDataFile(SettingsCheck& check, const QString& path) {
  // Counts bytes in the local encoding, not characters, and leaves one for the closing zero: a
  // path of TONE_PATH_SIZE - 1 bytes still fits.
  if (path.toLocal8Bit().size() >= TONE_PATH_SIZE) {
    check.Error(QString("Error: Data file path '%1' is too long.").arg(path), TAG_DATA_FILES);
    return;
  }
  // Asked before the open below, which creates a missing file.
  const bool existed = QFileInfo::exists(path);
  QFile file(path);
  // Append mode tests for write access without emptying a recording that is already there.
  if (QFileInfo(path).isDir() || !file.open(QIODevice::Append)) {
    check.Error(QString("Error: Data file '%1' cannot be written.").arg(path), TAG_DATA_FILES);
    return;
  }
  file.close();
  // Removes only the empty file that the probe made.
  if (!existed) QFile::remove(path);
}

}  // namespace

QStringList SettingsText(const ProfilerSettings& s, int wizardMode) {
  const bool automatic = wizardMode == WIZARD_AUTOMATIC;
  QStringList lines{"You have selected the following settings:", ""};
  lines << (automatic ? "*Channel To Dial From " : "*Channel Number ");
  lines << Number("    -Channel Number: ", s.setup.channel);
  lines << "    -Telephone Number: " + s.setup.myPhone;
  lines << "";
  if (!automatic) lines << "*External Phone  Number : " + s.setup.externalPhone << "";
  lines << "*CPM Sets: ";
  // These four arrays run in parallel, entry 0 for CPM Set1 and entry 1 for CPM Set2.
  const int selected[kCpmSets] = {s.call.cpmSet1, s.call.cpmSet2};
  const int networks[kCpmSets] = {s.setup.phoneSystem1, s.setup.phoneSystem2};
  const QString phones[kCpmSets] = {s.setup.phone1, s.setup.phone2};
  const int channels[kCpmSets] = {s.setup.cpm1Chan, s.setup.cpm2Chan};
  for (int set = 0; set < kCpmSets; ++set) {
    if (selected[set] != 1) continue;
    lines << QString("    -CPM Set%1").arg(set + 1);
    // Any other value would index past the two names, so it gets no network line.
    if (networks[set] == 0 || networks[set] == 1) lines << kNetworkLines[networks[set]];
    if (automatic) {
      lines << "        -Telephone Number: " + phones[set];
      lines << Number("        -Channel Number: ", channels[set]);
    }
    lines << "        -Selected Tones";
    for (int t = 0; t < kTonesPerSet; ++t)
      if (s.call.record[size_t(set)][size_t(t)]) lines << kToneLines[t];
  }
  lines << ""
        << "*Profile: " + s.files.directory + "/" + s.files.profile;
  return lines;
}

std::vector<CheckLine> VerifyProfilerSettings(const ProfilerSettings& s, int wizardMode, SettingsCheck& check) {
  const QByteArray directory = s.files.directory.toLocal8Bit();
  // Entering the directory is the test that it exists, and the process stays in it afterwards. If
  // it fails, the data files are not probed, so one bad directory does not give an error for each
  // tone.
  if (!SetCurrentDirectoryA(directory.constData())) {
    check.Error(QString("Error: Directory '%1' does not exist.").arg(s.files.directory), TAG_DATA_FILES);
  } else {
    for (int set = 0; set < kCpmSets; ++set) {
      if ((set == 0 ? s.call.cpmSet1 : s.call.cpmSet2) != 1) continue;
      for (int t = 0; t < kTonesPerSet; ++t)
        if (s.call.record[size_t(set)][size_t(t)]) CheckDataFile(check, s.files.DataFile(set, t));
    }
  }
  const bool set1 = s.call.cpmSet1 == 1, set2 = s.call.cpmSet2 == 1;
  const bool automatic = wizardMode == WIZARD_AUTOMATIC;
  // A shared channel is only a warning, and only when an automatic run uses both sets.
  if (!set1 && !set2)
    check.Error("Error: No CPM Set selected.", TAG_CALL_OPTIONS);
  else if (automatic && set1 && set2 && s.setup.cpm1Chan == s.setup.cpm2Chan)
    check.Warning("Warning: Channel for CPM Set1 = Channel for CPM Set2.", TAG_SETUP);

  const int dialing = s.setup.channel;
  // The range comes first, so the line test never runs on a channel number out of bounds.
  if (!check.InRange(dialing))
    check.Error(QString::asprintf("Error: Channel number '%d' to dial from is out of bound.", dialing), TAG_SETUP);
  else if (!check.LineWorks(dialing, "Test Channel To Dial From..."))
    check.Error(QString::asprintf("Error: Channel number '%d' to dial from is not properly connected.", dialing),
                TAG_SETUP);

  if (automatic) {
    const int channels[kCpmSets] = {s.setup.cpm1Chan, s.setup.cpm2Chan};
    const bool chosen[kCpmSets] = {set1, set2};
    for (int set = 0; set < kCpmSets; ++set) {
      if (!chosen[set]) continue;
      const int channel = channels[set];
      const int n = set + 1;
      if (!check.InRange(channel))
        check.Error(QString::asprintf("Error: Channel number '%d' for CPM Set%d is out of bound.", channel, n),
                    TAG_SETUP);
      else if (!check.LineWorks(channel, QString::asprintf("Test Channel for CPM Set%d...", n)))
        check.Error(
            QString::asprintf("Error: Channel number '%d' for CPM Set%d is not properly connected.", channel, n),
            TAG_SETUP);
      // Tested apart from the checks above, so faults add up: with 8 channels, 9 both to dial from
      // and for CPM Set1 gives three errors, two for the range and one for the equality.
      if (channel == dialing)
        check.Error(QString::asprintf("Error: Channel To Dial From = Channel for CPM Set%d.", n), TAG_SETUP);
    }
  }
  // Closes the wait window, so it must follow the last line test.
  return check.Finish("Profiler Settings");
}
