// CHANSCOPE's voice-file profiling: a recorded tone measured, shown as the
// running bus type's tone record and written into the drivers' tone table.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstring>
#include <filesystem>

#include "commands.h"
#include "dialog_commands.h"
#include "kl/registry.h"
#include "monitor_fixture.h"
#include "tone_recording.h"
#include "tone_synth.h"

namespace {

using chanscope_testing::Monitor;
using Messages = std::vector<std::string>;

// Controls carry their resource id, written in decimal, as object name. The id must name a line
// edit of the dialog, since the result is used at once.
QString Text(QDialog& d, unsigned id) { return d.findChild<QLineEdit*>(QString::number(id))->text(); }
// Looked up as a plain QWidget, so one helper serves edits and buttons alike. Qt also reports a
// control as disabled when its parent is.
bool Enabled(QDialog& d, unsigned id) { return d.findChild<QWidget*>(QString::number(id))->isEnabled(); }
// QAbstractButton covers both the slot radio buttons and the push buttons. click() on a disabled
// button does nothing, as it would for a person.
void Click(QDialog& d, unsigned id) { d.findChild<QAbstractButton*>(QString::number(id))->click(); }
// findText gives -1 for a text the list lacks, and index -1 clears the choice, so a misspelt text
// shows up later as an empty selection and not as an error here.
void Choose(QDialog& d, unsigned id, const QString& text) {
  auto* combo = d.findChild<QComboBox*>(QString::number(id));
  combo->setCurrentIndex(combo->findText(text));
}

class MonitorProfile : public Monitor {
 protected:
  // The process id in the name keeps test processes running side by side apart. Within one process
  // a second call overwrites the first file, so a test works with one recording at a time. The
  // check is an EXPECT because ASSERT needs a function returning void.
  std::string Recording(const zranalyzer::test::ToneSpec& spec) {
    std::string path = ::testing::TempDir() + "monitor_profile_" + std::to_string(getpid()) + ".vox";
    EXPECT_TRUE(zranalyzer::test::writeRecording(path, zranalyzer::test::generateTone(spec)));
    return path;
  }
  // Opens the profile dialog on the file and slot, and runs record on the
  // tone-record dialog it opens.
  void ProfileWith(const std::string& path, unsigned slotButton, const std::function<void(QDialog&)>& record) {
    // The same script serves two nested dialogs: the click on 1246 opens dialog 151, which enters
    // the script again and takes the first branch. The path and record are captured by reference,
    // so the script must not run after this call has returned.
    ui_.script = [&, slotButton](QDialog& d) {
      if (d.objectName() == "151") {
        record(d);
        return;
      }
      EXPECT_EQ(d.windowTitle(), "Profile the Vox File");
      // The dialog opens with 1242 already chosen, so a test passing 1242 keeps the default slot.
      EXPECT_TRUE(d.findChild<QRadioButton*>("1242")->isChecked());
      d.findChild<QLineEdit*>("1240")->setText(QString::fromStdString(path));
      Click(d, slotButton);
      Click(d, 1246);
    };
    monitor_->m_commands->Run(ID_PROFILE);
  }
  // Reads one record of the first PCI board's tone table back from the registry. A key that does
  // not open, a missing value or one of another size gives an all-zero record. The index is not
  // checked and must lie within the table.
  REG_CPMTONE BoardTone(int index) {
    kl::reg::Key key;
    kl::reg::Value value;
    REG_CPMTONE tone{};
    if (kl::reg::Key::openPath("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters", false, key) !=
            kl::reg::Status::Ok ||
        key.query("CPMTONE_PARAMS", value) != kl::reg::Status::Ok || value.data.size() != sizeof(CPMTONE_PARAMS))
      return tone;
    // Record 3 starts 3 * sizeof tone bytes into the value. The size test above is what keeps this
    // copy inside the data.
    std::memcpy(&tone, value.data.data() + size_t(index) * sizeof tone, sizeof tone);
    return tone;
  }
};

// A steady two-frequency tone, with no on and off times given. The slot offers index 4, and the
// script picks 3 instead, so the write must follow the lists and not the slot.
TEST_F(MonitorProfile, AMeasuredToneIsWrittenAtTheChosenIndexUnderItsSignalName) {
  const std::string path = Recording({.f1 = 350, .f2 = 440, .totalMs = 3000});
  QString caption, freq1, freq2, cycles, firstRow;
  // The flags start opposite to what is expected below, so a script that never ran fails the test.
  bool writeEnabled = false, offRowsEnabled = false, toleranceEnabled = true;
  ProfileWith(path, 1245, [&](QDialog& d) {  // "Hangup Tone"
    caption = d.windowTitle();
    freq1 = Text(d, 1075);
    freq2 = Text(d, 1077);
    cycles = Text(d, 1122);
    firstRow = d.findChild<QLabel*>("1271")->text();
    writeEnabled = Enabled(d, 1249);
    offRowsEnabled = Enabled(d, 1258);
    toleranceEnabled = Enabled(d, 1277);
    Choose(d, 1121, "3");
    Choose(d, 1248, "CPM_BUSY2");
    Click(d, 1249);
  });
  // Asserted, because the next check reads the first element.
  ASSERT_EQ(ui_.messages.size(), 1u);
  // rfind with position 0 compares the start of the text only; how the message goes on is left
  // open.
  EXPECT_EQ(ui_.messages[0].rfind("CPM_BUSY2 (255) as tone 3 written into the tone table of ZRPCI0", 0), 0u)
      << ui_.messages[0];
  EXPECT_EQ(caption, "CPMTONE For PCI ");
  // The frequencies are measured from audio, so 10 Hz either way is allowed: 340 to 360 passes for
  // 350.
  EXPECT_NEAR(freq1.toInt(), 350, 10);
  EXPECT_NEAR(freq2.toInt(), 440, 10);
  EXPECT_EQ(cycles, "3");
  EXPECT_EQ(firstRow, "On Min");
  EXPECT_TRUE(writeEnabled);
  EXPECT_TRUE(offRowsEnabled);
  EXPECT_FALSE(toleranceEnabled);
  // A failed read would give zeros, so finding index 3 here also shows that the table was read.
  const REG_CPMTONE written = BoardTone(3);
  EXPECT_EQ(written.toneIndex, 3);
  EXPECT_EQ(written.signalName, CPM_BUSY2);
  // Compared with the number the dialog showed and not with 350: a measured 352 has to be stored
  // as 352.
  EXPECT_EQ(written.freq1, freq1.toInt());
  EXPECT_EQ(written.cycles, 3);
}

// Each kind of tone is offered under its own signal name, over its own
// record; written as offered, the other records stay as they were.
TEST_F(MonitorProfile, EachToneIsWrittenUnderItsOwnSignalNameOverItsRecord) {
  struct Case {
    unsigned slotButton;
    const char* index;
    const char* signal;
  };
  // No case offers index 2, so that record must come through all four writes unchanged.
  const Case cases[] = {
      {1242, "0", "CPM_DIAL1"}, {1244, "1", "CPM_RINGBACK1"}, {1243, "3", "CPM_BUSY1"}, {1245, "4", "CPM_BUSY2"}};
  // One recording does for all the cases, as the offered index and signal name depend on the slot.
  // 7000 ms holds two full cycles of 1000 on and 2000 off, and a third burst.
  const std::string path = Recording({.f1 = 440, .f2 = 480, .on1 = 1000, .off1 = 2000, .totalMs = 7000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    ui_.messages.clear();
    // Taken anew for each case, because the earlier cases have already changed records of their
    // own.
    REG_CPMTONE before[CPM_TONE_TABLE_SIZE];
    for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) before[i] = BoardTone(i);
    QString index, signal;
    ProfileWith(path, c.slotButton, [&](QDialog& d) {
      index = d.findChild<QComboBox*>("1121")->currentText();
      signal = d.findChild<QComboBox*>("1248")->currentText();
      Click(d, 1249);
    });
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(signal, c.signal);
    const int written = index.toInt();
    ASSERT_EQ(ui_.messages.size(), 1u);
    // The number in parentheses is read back from the table, so the message must agree with what
    // was stored, as in "CPM_BUSY2 (255) as tone 4".
    const std::string report = std::string(c.signal) + " (" + std::to_string(BoardTone(written).signalName) +
                               ") as tone " + c.index + " written into the tone table of ZRPCI0";
    EXPECT_EQ(ui_.messages[0].rfind(report, 0), 0u) << ui_.messages[0];
    // Turns the stored number back into its name. Without this a wrong number, both stored and
    // reported, would pass the check above.
    EXPECT_EQ(kl::tone::findSignalName(BoardTone(written).signalName)->identifier, std::string(c.signal));
    for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) {
      if (i == written) continue;
      const REG_CPMTONE now = BoardTone(i);
      // A bytewise comparison works here because both records were copied whole from the registry
      // value, padding included.
      EXPECT_EQ(std::memcmp(&now, &before[i], sizeof now), 0) << "record " << i;
    }
  }
}

// A write that finds no tone table to write says so, and where.
TEST_F(MonitorProfile, AWriteWithoutABoardsTableSaysWhereItFailed) {
  kl::reg::Key boards;
  ASSERT_EQ(kl::reg::Key::openPath("HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI", true, boards),
            kl::reg::Status::Ok);
  // Covers the same range, ZRPCI0 to ZRPCI7, that the message names. The results are ignored,
  // since not all eight boards need exist.
  for (int b = 0; b < 8; ++b) boards.removeTree("ZRPCI" + std::to_string(b) + "\\Parameters");
  const std::string path = Recording({.f1 = 350, .f2 = 440, .totalMs = 3000});
  ProfileWith(path, 1242, [&](QDialog& d) { Click(d, 1249); });
  EXPECT_EQ(ui_.messages, Messages{"writeIntoRegistry Failed..See log File ZRAnalyzerlog.txt For reasons..\n"
                                   "No board has a parameter key (ZRPCI0 to ZRPCI7) to hold its tone table."});
}

// A recording that cannot be measured leaves nothing to write.
TEST_F(MonitorProfile, AMissingRecordingShowsZerosAndCannotBeWritten) {
  const REG_CPMTONE before = BoardTone(0);
  QString freq1;
  bool writeEnabled = true;
  // The record dialog opens even though the measurement failed. The click on the disabled write
  // button must do nothing: the single message expected below comes from the profiling.
  ProfileWith("/nonexistent/tone.vox", 1242, [&](QDialog& d) {
    freq1 = Text(d, 1075);
    writeEnabled = Enabled(d, 1249);
    Click(d, 1249);
  });
  EXPECT_EQ(ui_.messages, Messages{"Profile() Failed..See log File ZRAnalyzerlog.txt For reasons.."});
  EXPECT_EQ(freq1, "0");
  EXPECT_FALSE(writeEnabled);
  const REG_CPMTONE after = BoardTone(0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// A busy tone whose bursts the noise hides is not profiled as a steady tone.
TEST_F(MonitorProfile, ABusyToneDrownedInNoiseIsNotProfiled) {
  using kl::tone::test::Segment;
  // 300 ms without a tone, then eight rounds of 400 ms at 420 Hz and 400 ms of pause: 300 + 8 *
  // 800 = 6700 ms.
  std::vector<Segment> busy = {{300, {}}};
  for (const Segment& s : kl::tone::test::repeated({{400, {420}}, {400, {}}}, 8)) busy.push_back(s);
  // Written without Recording(), which takes a ToneSpec and not a list of segments.
  const std::string path = ::testing::TempDir() + "monitor_drowned_" + std::to_string(getpid()) + ".vox";
  ASSERT_TRUE(zranalyzer::test::writeRecording(path, kl::tone::test::synthesize(busy, 8000, -15, 5)));
  QString onMin;
  bool writeEnabled = true;
  ProfileWith(path, 1243, [&](QDialog& d) {  // "Busy Tone"
    onMin = Text(d, 1256);
    writeEnabled = Enabled(d, 1249);
  });
  EXPECT_EQ(ui_.messages, Messages{"Profile() Failed..See log File ZRAnalyzerlog.txt For reasons.."});
  EXPECT_EQ(onMin, "0");
  EXPECT_FALSE(writeEnabled);
}

// The bus type is set before the dialog opens, as it decides which record layout is shown. The
// enabled fields are the reverse of the PCI case: tolerances open, off rows closed. Nothing is
// written, so no message may appear.
TEST_F(MonitorProfile, AnIsaBusShowsTheIsaRecord) {
  monitor_->m_busType = 1;
  const std::string path = Recording({.f1 = 480, .f2 = 620, .on1 = 500, .off1 = 500, .totalMs = 6000});
  QString caption, freq1, cycles, tolerance, firstRow, secondRow;
  bool offRowsEnabled = true, toleranceEnabled = false;
  ProfileWith(path, 1243, [&](QDialog& d) {  // "Busy Tone"
    caption = d.windowTitle();
    freq1 = Text(d, 1075);
    cycles = Text(d, 1122);
    // Both tolerance edits joined into one text, so one check covers the pair.
    tolerance = Text(d, 1268) + "/" + Text(d, 1269);
    firstRow = d.findChild<QLabel*>("1271")->text();
    secondRow = d.findChild<QLabel*>("1272")->text();
    offRowsEnabled = Enabled(d, 1259);
    toleranceEnabled = Enabled(d, 1268);
  });
  EXPECT_EQ(ui_.messages, Messages{});
  EXPECT_EQ(caption, "CPMTONE For ISA ");
  EXPECT_NEAR(freq1.toInt(), 480, 10);
  EXPECT_EQ(cycles, "3");
  EXPECT_EQ(tolerance, "30/30");
  EXPECT_EQ(firstRow, "Lo");
  EXPECT_EQ(secondRow, "Hi");
  EXPECT_FALSE(offRowsEnabled);
  EXPECT_TRUE(toleranceEnabled);
}

}  // namespace
