// CHANSCOPE's media dialogs driven through their controls on the simulated
// world: plays and records of files, the application buffer and phrase
// lists, the control block behind "&Advanced", and what they leave behind.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands.h"
#include "dialog_commands.h"
#include "kl/packed.h"
#include "monitor_fixture.h"
#include "play_index_dialog.h"
#include "replaced_recording.h"

namespace {

using chanscope_testing::Monitor;
using chanscope_testing::WaitUntil;
namespace fs = std::filesystem;

// Plays and records through the media dialogs as a user would, then checks what the monitor keeps,
// what the channel list shows and what is on disk. RunMedia() installs one script that serves both
// the media dialog and the control block dialog opened from it, then runs the command. Plays and
// records go on after the command has returned, so the tests poll the channel's row or the record
// buffer before they look at results. Files go into a directory made for each test and removed
// after it.
void Type(QDialog& d, unsigned id, const QString& text) { d.findChild<QLineEdit*>(QString::number(id))->setText(text); }
void Click(QDialog& d, unsigned id) { d.findChild<QPushButton*>(QString::number(id))->click(); }
QString Text(QDialog& d, unsigned id) { return d.findChild<QLineEdit*>(QString::number(id))->text(); }
QComboBox* Combo(QDialog& d, unsigned id) { return d.findChild<QComboBox*>(QString::number(id)); }
// Setting the index from code does not emit activated(), which Qt keeps for a choice made by the
// user. It is emitted by hand so that a dialog that listens for it reacts as it would to a click.
void Choose(QDialog& d, unsigned id, int index) {
  QComboBox* combo = Combo(d, id);
  combo->setCurrentIndex(index);
  Q_EMIT combo->activated(index);
}
bool Checked(QDialog& d, unsigned id) { return d.findChild<QCheckBox*>(QString::number(id))->isChecked(); }
void Check(QDialog& d, unsigned id, bool on) { d.findChild<QCheckBox*>(QString::number(id))->setChecked(on); }
// A dialog carries its template number as its object name, which is how a script tells nested
// dialogs apart.
bool IsTemplate(QDialog& d, unsigned id) { return d.objectName() == QString::number(id); }

// Opening the stream for output empties an existing file, so the size afterwards is exactly
// `bytes`.
void WriteFile(const fs::path& path, size_t bytes, char fill) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, fill);
}
// A file that cannot be opened reads as an empty string, so compare the content or the size, not
// just the absence of something.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MonitorMedia : public Monitor {
 protected:
  void SetUp() override {
    Monitor::SetUp();
    // The process id keeps test programs that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("chanscope_media." + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::unsetenv("KLVOX");
    // The monitor goes before the directory, so that its plays and records are ended before their
    // files are removed. KLVOX is cleared as well, because the environment outlasts the test.
    Monitor::TearDown();
    fs::remove_all(dir_);
  }
  // Runs a media dialog: `media` on the dialog, `advanced` on the control
  // block dialog when the media script clicks "&Advanced".
  void RunMedia(unsigned command, const std::function<void(QDialog&)>& media,
                const std::function<void(QDialog&)>& advanced = {}) {
    // The script is called for each dialog, the nested one included, and template 105 is the
    // control block. It refers to the two parameters, so a test that opens another dialog after
    // this call has returned must set a script of its own.
    ui_.script = [&](QDialog& d) {
      if (IsTemplate(d, 105)) {
        if (advanced) advanced(d);
      } else {
        media(d);
      }
    };
    monitor_->m_commands->Run(command);
  }
  // A record of about a second: Max Time 1000 in the control block.
  void RecordOneSecond(unsigned command, const std::function<void(QDialog&)>& fill) {
    RunMedia(
        command,
        [&](QDialog& d) {
          // `fill` runs first and may press OK itself as long as the dialog refuses it. The click
          // on 1025 returns after the nested dialog has closed, so the new Max Time is stored
          // before OK starts the record.
          fill(d);
          Click(d, 1025);
          Click(d, IDOK);
        },
        [&](QDialog& d) {
          Type(d, 1057, "1000");
          Click(d, IDOK);
        });
  }
  MediaDefaults& Media() { return monitor_->m_mediaDefaults; }
  // Selects the channel's row, as a click does.
  void Select(int channel) {
    // Rows count from 0 and channels from 1. Setting the row's state alone is not enough here; the
    // call after it makes the monitor take the channel from the selected row.
    monitor_->m_channelList.SetItemState(channel - 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    monitor_->m_channelList.SelectChannelFromRow();
  }
  fs::path dir_;
};

TEST_F(MonitorMedia, StartUpGivesEachBlockItsDefaultsAndAResetTouchesOneBlock) {
  // These refer to the monitor's own blocks, while Field below copies the values, so the later
  // changes do not disturb the table.
  const KL_IO_CONTROL& rec = Media().recordControl;
  const KL_IO_CONTROL& play = Media().playControl;
  struct Field {
    const char* name;
    uint32_t record, play;
    uint32_t recordValue, playValue;
  };
  // The two blocks differ in two fields: a record starts with StartControl 2 and a ToneDuration of
  // 400, a play with 0 in both.
  const Field fields[] = {
      {"MaxTime", rec.MaxTime, play.MaxTime, 40000, 40000},
      {"MaxSilence", rec.MaxSilence, play.MaxSilence, 4000, 4000},
      {"MaxNoise", rec.MaxNoise, play.MaxNoise, 6000, 6000},
      {"TermDigit", rec.TermDigit, play.TermDigit, 0xFFFFFFFF, 0xFFFFFFFF},
      {"StartControl", rec.StartControl, play.StartControl, 2, 0},
      {"ToneDuration", rec.ToneDuration, play.ToneDuration, 400, 0},
      {"FileType", rec.FileType, play.FileType, 2048, 2048},
      {"Length", rec.Length, play.Length, 64000, 64000},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(f.record, f.recordValue) << f.name;
    EXPECT_EQ(f.play, f.playValue) << f.name;
  }
  EXPECT_EQ(Media().fileName, "Test.Vox");
  EXPECT_EQ(kl::value(Media().faxReceive.length), 2u);
  EXPECT_EQ(kl::value(Media().faxSend.encode), 1u);

  Media().recordControl.MaxTime = 5;
  Media().playControl.MaxTime = 6;
  Media().fileName = "other";
  // The operation picks the block: for a play, MaxTime goes from 6 back to 40000 while the
  // record's 5 stays. The file name is reset along with it.
  Media().ResetMediaDefaults(kOpPlayBuffer);
  EXPECT_EQ(kl::value(Media().playControl.MaxTime), 40000u);
  EXPECT_EQ(kl::value(Media().recordControl.MaxTime), 5u);
  EXPECT_EQ(Media().fileName, "Test.Vox");
  // Channels beyond the first table are remembered too.
  Media().SetChannelFormat(300, 4);
  EXPECT_EQ(Media().ChannelFormat(300), 4);
  // A channel whose format was not set answers 0, even next to one that was.
  EXPECT_EQ(Media().ChannelFormat(301), 0);
}

TEST_F(MonitorMedia, PlayBufferPlaysNoMoreThanTheLastRecordLeftAndNothingTouchesARunningRecord) {
  // Nothing has been recorded yet, so the play must end with a message instead of reading an empty
  // buffer.
  RunMedia(ID_PLAY_BUFFER, [](QDialog& d) { Click(d, IDOK); });
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"No Message in Applicattion Buffer..."});
  ui_.messages.clear();

  // A size of 0 is refused with the dialog open.
  bool stayedOpen = false;
  QString caption, size;
  bool offsetShown = true;
  RecordOneSecond(ID_RECORD_BUFFER, [&](QDialog& d) {
    caption = d.windowTitle();
    size = Text(d, 1029);
    // isVisibleTo() asks whether the field itself is hidden in its dialog, whether or not the
    // dialog is on the screen.
    offsetShown = d.findChild<QLineEdit*>("1030")->isVisibleTo(&d);
    Type(d, 1029, "0");
    Click(d, IDOK);
    stayedOpen = d.isVisible();
    // The size must be valid again before `fill` returns, because RecordOneSecond() then presses
    // OK for good.
    Type(d, 1029, "8000");
  });
  EXPECT_EQ(caption, "Record Buffer");
  EXPECT_EQ(size, "64000");
  EXPECT_FALSE(offsetShown);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Please enter an integer between 1 and 2147483647."});
  ui_.messages.clear();
  EXPECT_EQ(Cell(0, 1), "REC_BUFF");
  // The byte count is final once the record has ended; reading it earlier would catch a number
  // that still grows.
  ASSERT_TRUE(WaitUntil([&] { return !monitor_->m_recordBuffer.Recording(); }, 20000));
  const uint32_t recorded = monitor_->m_recordBuffer.RecordedBytes();
  // The bounds are loose because the record ends by time or by size, whichever comes first: 8000
  // bytes is the limit, and the exact count depends on timing.
  EXPECT_GT(recorded, 1000u);
  EXPECT_LE(recorded, 8000u);

  // Asked for more than it holds, the play gets what the record left.
  RunMedia(ID_PLAY_BUFFER, [](QDialog& d) {
    Type(d, 1029, "64000");
    Click(d, IDOK);
  });
  EXPECT_TRUE(ui_.messages.empty());
  // The request for 64000 is cut to the recorded count, and the block points at the record buffer
  // itself, so that buffer has to stay in place while the play runs.
  EXPECT_EQ(kl::value(Media().playControl.Length), recorded);
  EXPECT_EQ(kl::value(Media().playControl.buffer), monitor_->m_recordBuffer.Data());
  EXPECT_EQ(Cell(0, 1), "PLAY_BUFF");
  // The play ends where the buffer's bytes end.
  ASSERT_TRUE(WaitUntil([&] { return Cell(0, 3).startsWith("EVT_MAXBYTES"); }, 20000)) << Cell(0, 3).toStdString();

  // While a record runs into the buffer, neither a new record nor a play
  // touches it.
  Media().recordControl.MaxTime = 40000;
  // The earlier record left Max Time at 1000 in the shared block. It was put back to 40000 so that
  // this record is still running when the next two commands arrive.
  RunMedia(ID_RECORD_BUFFER, [](QDialog& d) { Click(d, IDOK); });
  ASSERT_TRUE(monitor_->m_recordBuffer.Recording());
  // The address is kept to show that the refused commands did not give the running record another
  // buffer.
  const uint8_t* buffer = monitor_->m_recordBuffer.Data();
  const std::string busy = "The Application Buffer is still being recorded on channel 1..";
  RunMedia(ID_RECORD_BUFFER, [](QDialog& d) { Click(d, IDOK); });
  RunMedia(ID_PLAY_BUFFER, [](QDialog& d) { Click(d, IDOK); });
  EXPECT_EQ(ui_.messages, (std::vector<std::string>{busy, busy}));
  EXPECT_EQ(monitor_->m_recordBuffer.Data(), buffer);
  KLStopChannel(1);
  // Stopping is reported back through an event, so the flag is waited for and not read straight
  // after the call.
  EXPECT_TRUE(WaitUntil([&] { return !monitor_->m_recordBuffer.Recording(); }));
}

TEST_F(MonitorMedia, ARecordFileReplacesTheOldRecordingAndTheDialogRemembersTheRun) {
  const fs::path path = dir_ / "message.vox";
  // The old file is longer than the new recording can be, and its letter is easy to find: if the
  // record merely wrote over its start, the size and the search for 'x' would both show it.
  WriteFile(path, 100000, 'x');
  RecordOneSecond(ID_RECORD_FILE, [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Record File");
    EXPECT_EQ(Text(d, 1029), "Test.Vox");
    EXPECT_EQ(Combo(d, 1014)->count(), 10);
    EXPECT_EQ(d.findChild<QLineEdit*>("1029")->maxLength(), 127);
    Type(d, 1029, QString::fromStdString(path.string()));
    Type(d, 1030, "16");
    Choose(d, 1014, 2);  // "u-Law PCM"
  });
  EXPECT_TRUE(ui_.messages.empty());
  // The third format in the list is stored as file type 256; the block holds the driver's number,
  // not the list position.
  EXPECT_EQ(kl::value(Media().recordControl.FileType), 256u);
  EXPECT_EQ(Cell(0, 1), "REC_FILE");
  ASSERT_TRUE(WaitUntil([&] { return Cell(0, 3).startsWith("EVT_MAXTIME"); }, 20000)) << Cell(0, 3).toStdString();
  // About a second of 8000 bytes behind the offset, none of the old file.
  const std::string recorded = ReadFile(path);
  // The limits allow for a record that stops a little early or late, yet stay far below the 100000
  // bytes of the old file.
  EXPECT_GT(recorded.size(), 4000u);
  EXPECT_LT(recorded.size(), 20000u);
  EXPECT_EQ(recorded.find('x'), std::string::npos);
  EXPECT_EQ(fs::directory_iterator(dir_)->path(), path) << "nothing set aside is left";

  QString format, offset, name;
  // Cancel ends this opening, so the values come from the run before and no second record touches
  // the file.
  RunMedia(ID_RECORD_FILE, [&](QDialog& d) {
    format = Combo(d, 1014)->currentText();
    offset = Text(d, 1030);
    name = Text(d, 1029);
    Click(d, IDCANCEL);
  });
  EXPECT_EQ(format, "u-Law PCM");
  EXPECT_EQ(offset, "16");
  EXPECT_EQ(name, QString::fromStdString(path.string()));

  // The recording plays back from its file.
  RunMedia(ID_PLAY_FILE, [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Play File");
    // The play list has one format fewer than the record list, though index 2 is used for the same
    // format in both.
    EXPECT_EQ(Combo(d, 1014)->count(), 9);
    Choose(d, 1014, 2);
    // The play has to start where the record did, with the same format, to read what was written.
    Type(d, 1030, "16");
    Click(d, IDOK);
  });
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(Cell(0, 1), "PLAY_FILE");
  // The play ends with the file, not with a time or byte limit.
  EXPECT_TRUE(WaitUntil([&] { return Cell(0, 3).startsWith("EVT_EOF"); }, 20000)) << Cell(0, 3).toStdString();
}

TEST_F(MonitorMedia, TheOldRecordingIsSetAsideWhereTheRecordGoesAndComesBackUnlessTheRecordIsTaken) {
  ::setenv("KLVOX", dir_.c_str(), 1);
  const fs::path inVoice = dir_ / "old.vox";
  const fs::path absolute = dir_ / "sub" / "abs.vox";
  fs::create_directories(absolute.parent_path());
  struct Case {
    const char* label;
    QString name;
    fs::path path;
    bool accepted;
  };
  const Case cases[] = {
      {"relative, into KLVOX, refused", "old.vox", inVoice, false},
      {"relative, into KLVOX, taken", "old.vox", inVoice, true},
      {"absolute, refused", QString::fromStdString(absolute.string()), absolute, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Written again for each case, since a taken record leaves no file behind for the next one.
    WriteFile(c.path, 10, 'o');
    {
      // The constructor moves the old file away, and leaving this block runs the destructor, which
      // puts it back unless Accept() was called. The block is what makes both moments visible.
      ReplacedRecording old(c.name);
      EXPECT_EQ(old.Path(), c.path);
      EXPECT_FALSE(fs::exists(c.path));
      if (c.accepted) old.Accept();
    }
    // No new recording is written here, so after Accept() the path stays empty; in a refused case
    // the old file is there again with its ten bytes.
    EXPECT_EQ(fs::exists(c.path), !c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(ReadFile(c.path), "oooooooooo");
    }
  }
  // A name that is no file, or none at all, sets nothing aside.
  EXPECT_EQ(ReplacedRecording("").Path(), fs::path());
  ReplacedRecording directory(QString::fromStdString((dir_ / "sub").string()));
  // Checked while the object is still alive: a directory moved away and later put back would be
  // missing at this moment.
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
}

TEST_F(MonitorMedia, TheControlBlockDialogShowsAndStoresTheBlocksBitsAndFields) {
  KL_IO_CONTROL& rec = Media().recordControl;
  // Three bits, 0x182 together. The script clears 1059 and sets 1170, so 0x2 and 0x100 go, 0x80
  // stays and 0x40 is added, which gives the 0xC0 checked below.
  rec.StartControl = 0x2 | 0x80 | 0x100;
  rec.DigitMask = 0x1 | 0x8000;
  rec.TermDigit = '#';
  rec.Reserved0 = 250;
  QString caption, endDigit, preNoise;
  std::map<unsigned, bool> shown;
  bool refused = false;
  RunMedia(
      ID_RECORD_FILE,
      [](QDialog& d) {
        Click(d, 1025);
        // The media dialog is cancelled after the control block was accepted, and the new values
        // must still be there: OK in the nested dialog stores them at once.
        Click(d, IDCANCEL);
      },
      [&](QDialog& d) {
        caption = d.windowTitle();
        endDigit = Combo(d, 1063)->currentText();
        preNoise = Text(d, 1290);
        for (unsigned id : {1059u, 1060u, 1026u, 1027u, 1170u, 1024u, 1051u, 1039u, 1038u, 1050u, 1089u})
          shown[id] = Checked(d, id);
        Check(d, 1059, false);
        Check(d, 1170, true);
        Check(d, 1038, true);
        Choose(d, 1063, 17);  // "NONE"
        Type(d, 1290, "120");
        // A text that is no number keeps the dialog open, so the changes made above have to
        // survive the refusal and be stored with the second OK.
        Type(d, 1057, "abc");
        Click(d, IDOK);
        refused = d.isVisible();
        Type(d, 1057, "1500");
        Click(d, IDOK);
      });
  EXPECT_EQ(caption, "Structure for Recording File");
  EXPECT_EQ(endDigit, "#");
  EXPECT_EQ(preNoise, "250");
  const std::map<unsigned, bool> expected{{1059, true},  {1060, false}, {1026, false}, {1027, false},
                                          {1170, false}, {1024, true},  {1051, true},  {1039, false},
                                          {1038, false}, {1050, true},  {1089, false}};
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(refused);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Please enter a positive integer."});
  EXPECT_EQ(kl::value(rec.StartControl), 0xC0u) << "bits without a box are cleared";
  // 0x8001 was there before, and 1038 adds 0x400.
  EXPECT_EQ(kl::value(rec.DigitMask), 0x8401u);
  // Choosing "NONE" stores all bits set, the same value the block has at start-up, and not 0.
  EXPECT_EQ(kl::value(rec.TermDigit), 0xFFFFFFFFu);
  EXPECT_EQ(kl::value(rec.MaxTime), 1500u);
  EXPECT_EQ(kl::value(rec.Reserved0), 120u);

  // A play has no use for four start boxes, the noise limit or the pre-noise time.
  Media().playControl.Reserved0 = 7;
  bool noiseEnabled = true;
  std::map<unsigned, bool> visible;
  RunMedia(
      ID_PLAY_FILE,
      [](QDialog& d) {
        Click(d, 1025);
        Click(d, IDCANCEL);
      },
      [&](QDialog& d) {
        caption = d.windowTitle();
        noiseEnabled = d.findChild<QLineEdit*>("1056")->isEnabled();
        // The record's boxes are part of the same dialog and are hidden for a play, so they can
        // still be found by their ids.
        for (unsigned id : {1059u, 1060u, 1026u, 1027u, 1170u, 1024u})
          visible[id] = d.findChild<QCheckBox*>(QString::number(id))->isVisibleTo(&d);
        // The text is typed into a field that a play does not use; the 7 set beforehand must
        // remain, not 99.
        Type(d, 1290, "99");
        Click(d, IDOK);
      });
  EXPECT_EQ(caption, "Structure for Playing File");
  EXPECT_FALSE(noiseEnabled);
  EXPECT_EQ(visible, (std::map<unsigned, bool>{
                         {1059, true}, {1060, true}, {1026, false}, {1027, false}, {1170, false}, {1024, false}}));
  EXPECT_EQ(kl::value(Media().playControl.Reserved0), 7u);
}

TEST_F(MonitorMedia, TheIndexListCarriesEachNamedFilesSizeAndEnds) {
  WriteFile(dir_ / "a.vox", 1200, 'a');
  WriteFile(dir_ / "b.vox", 300, 'b');
  auto name = [&](const char* file) { return QString::fromStdString((dir_ / file).string()); };
  struct Case {
    const char* label;
    std::array<QString, 5> names;
    bool complete;
    int found;
    std::vector<uint32_t> lengths;  // the named entries'
  };
  // Complete and found are separate answers. Five names make a list complete even if one file does
  // not open; that entry gets length 0 and is not counted, which gives 4. A missing fifth name
  // makes the list incomplete, though the four files were found.
  const Case cases[] = {
      {"all five",
       {name("a.vox"), name("b.vox"), name("a.vox"), name("b.vox"), name("a.vox")},
       true,
       5,
       {1200, 300, 1200, 300, 1200}},
      {"one does not open",
       {name("a.vox"), name("none.vox"), name("b.vox"), name("b.vox"), name("b.vox")},
       true,
       4,
       {1200, 0, 300, 300, 300}},
      {"the fifth missing",
       {name("a.vox"), name("b.vox"), name("a.vox"), name("b.vox"), ""},
       false,
       4,
       {1200, 300, 1200, 300}},
  };
  const std::array<int, 5> offsets{0, 10, 20, 30, 40};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const IndexFileList list = BuildIndexFileList(c.names, offsets);
    EXPECT_EQ(list.complete, c.complete);
    EXPECT_EQ(list.found, c.found);
    // One entry more than the named ones, for the end mark. This is an ASSERT because the loop
    // below indexes the entries.
    ASSERT_EQ(list.entries.size(), c.lengths.size() + 1);
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      EXPECT_EQ(list.entries[i].PhraseLength, c.lengths[i]) << i;
      EXPECT_EQ(list.entries[i].PhraseOffset, uint32_t(offsets[i])) << i;
      EXPECT_EQ(QString::fromLocal8Bit(static_cast<const char*>(list.entries[i].FileName)), c.names[i]) << i;
    }
    // The end mark has no name, KL_INDEX_LIST_END as its offset and no length, so it can be told
    // from an entry whose file did not open, which has length 0 but keeps its name.
    EXPECT_EQ(list.entries.back().FileName, nullptr);
    EXPECT_EQ(list.entries.back().PhraseOffset, KL_INDEX_LIST_END);
    EXPECT_EQ(list.entries.back().PhraseLength, 0u);
  }
}

TEST_F(MonitorMedia, PlayIndexFileSendsOnlyAFullListAndRemembersTheChannelsFormat) {
  const QString files[] = {"p0.vox", "p1.vox", "p2.vox", "p3.vox", "p4.vox"};
  for (const QString& f : files) WriteFile(dir_ / f.toStdString(), 1600, char(0xFF));
  auto path = [&](int i) { return QString::fromStdString((dir_ / files[i].toStdString()).string()); };
  bool stayedOpen = false;
  std::vector<std::string> afterFour;
  ui_.script = [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Play Index File");
    EXPECT_EQ(Combo(d, 1229)->count(), 7);
    EXPECT_EQ(Combo(d, 1225)->count(), 5);
    // Each round selects an index, fills in its name and offset and stores them with 1232; without
    // that click the next choice would come before the entry was kept.
    for (int i = 0; i < 4; ++i) {
      Choose(d, 1225, i);
      Type(d, 1226, path(i));
      Type(d, 1030, QString::number(i * 100));
      Click(d, 1232);
    }
    Choose(d, 1229, 6);  // "GSM610"
    // Four of the five entries are filled, so OK is refused and the dialog stays open for the rest
    // of the script.
    Click(d, IDOK);
    stayedOpen = d.isVisible();
    afterFour = ui_.messages;
    ui_.messages.clear();
    Choose(d, 1229, 2);  // "u-Law PCM"
    Choose(d, 1225, 4);
    Type(d, 1226, path(4));
    Type(d, 1030, "0");
    // The fifth name is typed but not stored with 1232: OK has to take over the entry that is
    // being shown before it checks the list.
    Click(d, IDOK);
    Click(d, IDCANCEL);
  };
  // Channel 2 is row 1, which is the row looked at below.
  Select(2);
  monitor_->m_commands->Run(ID_PLAY_INDEX_FILE);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(afterFour, std::vector<std::string>{"Please Fill All the indexs with the file Names."});
  EXPECT_TRUE(ui_.messages.empty());
  // The format chosen at the second OK counts; the one from the refused attempt must not remain.
  EXPECT_EQ(kl::value(Media().playControl.FileType), 256u);
  // Index 3 was given 3 * 100.
  EXPECT_EQ(Media().indexOffsets[3], 300);
  EXPECT_EQ(Cell(1, 1), "PLAY_INDEXFILE");
  EXPECT_TRUE(WaitUntil([&] { return Cell(1, 3).startsWith("EVT_EOF"); }, 20000)) << Cell(1, 3).toStdString();

  // The format stays with channel 2; index 0 shows its file again; a
  // negative offset is refused.
  QString format, shownName;
  ui_.script = [&](QDialog& d) {
    format = Combo(d, 1229)->currentText();
    shownName = Text(d, 1226);
    // Chosen but not confirmed with OK, so the format must not reach channel 3, which is opened
    // next.
    Choose(d, 1229, 6);
    Type(d, 1030, "-1");
    Click(d, 1232);
  };
  monitor_->m_commands->Run(ID_PLAY_INDEX_FILE);
  EXPECT_EQ(format, "u-Law PCM");
  EXPECT_EQ(shownName, path(0));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Please enter an integer between 0 and 2147483647."});
  // The refused -1 leaves the stored offset of index 0 as it was.
  EXPECT_EQ(Media().indexOffsets[0], 0);
  Select(3);
  ui_.script = [&](QDialog& d) { format = Combo(d, 1229)->currentText(); };
  monitor_->m_commands->Run(ID_PLAY_INDEX_FILE);
  // Channel 3 has had no play of its own, so it shows the first format although channel 2 has
  // another one.
  EXPECT_EQ(format, "OKI ADPCM 6K");
}

TEST_F(MonitorMedia, RefusedPlaysAndRecordsSayWhyAndTheRowFollowsTheHook) {
  struct Case {
    unsigned command;
    QString name;
    const char* message;  // its start
  };
  const QString missing = QString::fromStdString((dir_ / "none.vox").string());
  const QString noDirectory = QString::fromStdString((dir_ / "no" / "such.vox").string());
  // The play fails because its file is missing, the record because its directory is; a record into
  // an existing directory would create the file.
  const Case cases[] = {
      {ID_PLAY_FILE, missing, "KLPlayFile() Failed .."},
      {ID_RECORD_FILE, noDirectory, "KLRecFile() Failed with error..0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ui_.messages.clear();
    RunMedia(c.command, [&](QDialog& d) {
      Type(d, 1029, c.name);
      Click(d, IDOK);
    });
    ASSERT_EQ(ui_.messages.size(), 1u);
    // rfind() from position 0 is a test for the start of the text, since an error number may
    // follow it.
    EXPECT_EQ(ui_.messages[0].rfind(c.message, 0), 0u) << ui_.messages[0];
    // The row and the operation must both fall back to the state of the hook and not stay at the
    // play or record that was refused.
    EXPECT_EQ(Cell(0, 1), "ONHOOK");
    EXPECT_EQ(monitor_->State(1)->operation, kOpOnHook);
  }
}

TEST_F(MonitorMedia, ClosingTheMonitorWhileABufferRecordRunsStopsTheRecordFirst) {
  RunMedia(ID_RECORD_BUFFER, [](QDialog& d) { Click(d, IDOK); });
  ASSERT_TRUE(monitor_->m_recordBuffer.Recording());
  // Destroys the monitor in the middle of the record. The buffer belongs to it, so the driver must
  // have stopped writing by then. TearDown() resets the pointer again, which does nothing on an
  // empty one.
  monitor_.reset();
  KL_CHANNEL_STATUS status{};
  // The driver belongs to the world under the fixture and still answers after the monitor is gone.
  ASSERT_EQ(KLGetStatus(1, &status), 0u);
  EXPECT_EQ(status.words[3], 0u) << "the channel is idle again";
}

// A file dialog that answers with a chosen name.
class ChoosingUi : public kl::ui::testing::ScriptedUi {
 public:
  // Keeps what it was asked so that the test can compare it, and returns at once, so the click on
  // the browse button ends with the name already chosen.
  QString GetOpenFileName(QWidget*, const QString& title, const QString& directory, const QString& filter) override {
    asked = {title, directory, filter};
    return chosen;
  }
  QString chosen;
  QStringList asked;
};

TEST_F(MonitorMedia, BrowseOffersVoxFilesFromTheCurrentNameAndAddsTheirExtension) {
  // This object takes over the dialogs while it lives, so the script goes into `files` and not
  // into ui_.
  ChoosingUi files;
  files.chosen = QString::fromStdString((dir_ / "greeting").string());
  QString shown;
  files.script = [&](QDialog& d) {
    Type(d, 1226, "old.vox");
    Click(d, 1227);
    shown = Text(d, 1226);
  };
  monitor_->m_commands->Run(ID_PLAY_INDEX_FILE);
  // The name in the edit is passed as the starting place, so the file dialog opens at the current
  // choice.
  EXPECT_EQ(files.asked, (QStringList{"Open", "old.vox", "Vox Files (*.vox)"}));
  // The chosen name has no extension, and ".vox" is added before it is shown in the edit.
  EXPECT_EQ(shown, files.chosen + ".vox");
}

}  // namespace
