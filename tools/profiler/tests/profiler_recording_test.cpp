// Recording jobs on the running driver: the profiler dials the simulated
// exchange, records the tones it plays into the data files, and the analysis
// of those files gives the exchange's tone plan.
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "generate_dialog.h"
#include "kl/clock.h"
#include "kl/root.h"
#include "kldsp/kldsp_events.h"
#include "profiler_commands.h"
#include "profiler_fixture.h"

namespace profiler_testing {
namespace {

struct Tones {
  bool dial, ringback, busy, hangup, user;
};

class ProfilerRecording : public Profiler {
 protected:
  void BeforeStart() override {
    dataDir_ =
        UseDataDirectory(std::string("recordings-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    const ProfileStore store = ProfilerProfile();
    store.WriteInt("Setup", "Channel", 1);
    store.WriteString("Setup", "Phone1", "5551002");
    store.WriteInt("Setup", "CPM1Chan", 2);
    // The profile outlives each test: every test states the mode it runs in.
    store.WriteInt("Call", "Auto", 1);
  }
  void Select(const Tones& t) {
    auto& record = profiler_->settings.call.record[0];
    record = {t.dial, t.ringback, t.busy, t.hangup, t.user};
    profiler_->settings.call.cpmSet1 = 1;
    profiler_->settings.call.cpmSet2 = 0;
  }
  // Runs the Generate Data Files dialog to its end; the texts of its controls at the end.
  int Generate(int abortAfterMs = -1) {
    ui_.script = [this, abortAfterMs](QDialog& d) {
      if (abortAfterMs >= 0) {
        WaitUntil([] { return false; }, abortAfterMs);
        if (d.isVisible()) d.findChild<QPushButton*>("1094")->click();
      }
      std::string last;
      const bool ended = WaitUntil(
          [&] {
            std::string now;
            for (const char* id : {"1030", "1031", "1032"}) now += d.findChild<QLabel*>(id)->text().toStdString() + "|";
            if (now != last) trace_ += (last = now) + "\n";
            return !d.isVisible();
          },
          60000);
      ASSERT_TRUE(ended) << trace_;
      button_ = d.findChild<QPushButton*>("1094")->text().toStdString();
    };
    return profiler_->RunGenerateDataFiles();
  }
  std::string File(int tone) const { return profiler_->settings.files.DataFile(0, tone).toStdString(); }
  static long Bytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
  }
  std::string dataDir_;
  std::string button_;
  std::string trace_;
};

TEST_F(ProfilerRecording, AutomaticRunRecordsTheExchangeTonesAndTheAnalysisFindsThem) {
  Select({true, true, true, false, false});
  ASSERT_EQ(Generate(), IDOK);
  EXPECT_EQ(button_, "Completed");
  for (int tone : {0, 1, 2}) EXPECT_GT(Bytes(File(tone)), 8000) << tone << "\n" << trace_;

  profiler_->analysis.Fill(profiler_->settings);
  ASSERT_EQ(profiler_->analysis.Analyse(profiler_->settings), 1);
  const CPM_SET& set = profiler_->analysis.sets[0];
  struct Expect {
    int slot;
    int f1, f2;
    int on1, off1;  // 0: continuous
  };
  for (const Expect& e : {Expect{0, 350, 440, 0, 0}, Expect{1, 440, 480, 2000, 4000}, Expect{2, 480, 620, 500, 500}}) {
    const TONE_SLOT& slot = set.slots[e.slot];
    SCOPED_TRACE(e.slot);
    int lo = std::min(slot.peaks[0].frequency, slot.peaks[1].frequency);
    int hi = std::max(slot.peaks[0].frequency, slot.peaks[1].frequency);
    EXPECT_NEAR(lo, e.f1, 12);
    EXPECT_NEAR(hi, e.f2, 12);
    if (e.on1) {
      const int onTolerance = e.on1 / 8, offTolerance = e.off1 / 8;
      EXPECT_NEAR(slot.pattern[TONE_ON1].mean, e.on1, onTolerance);
      EXPECT_NEAR(slot.pattern[TONE_OFF1].mean, e.off1, offTolerance);
    } else {
      EXPECT_EQ(slot.pattern[TONE_OFF1].mean, 0);
    }
  }
}

TEST_F(ProfilerRecording, ProfilingRunRecordsAnalysesAndMakesTheProfile) {
  Select({true, false, false, false, false});
  std::vector<std::string> opened;
  std::string dialFreq;
  ui_.script = [&](QDialog& d) {
    opened.push_back(d.objectName().toStdString());
    if (d.objectName() == "148") {
      ASSERT_TRUE(WaitUntil([&] { return !d.isVisible(); }, 60000));
    }
    if (d.objectName() == "144") {
      dialFreq = profiler_->analysis.sets[0].slots[0].peaks[0].frequency ? "found" : "none";
      d.findChild<QPushButton*>("1")->click();
    }
    if (d.objectName() == "138") {
      d.findChild<QRadioButton*>("1068")->click();
      d.findChild<QPushButton*>("1")->click();
    }
  };
  profiler_->PostRunMessage(WM_RUN_PROFILING);
  ASSERT_TRUE(WaitUntil([&] { return opened.size() == 3 && !ui_.messages.empty(); }, 60000));
  EXPECT_EQ(opened, (std::vector<std::string>{"148", "144", "138"}));
  EXPECT_EQ(dialFreq, "found");
  EXPECT_TRUE(profiler_->analysed);
  // No hang-up tone was recorded: the Analyze and the Make Profile dialogs
  // each warn of it; the completion is told once, after the profile was written.
  EXPECT_EQ(ui_.messages, (std::vector<std::string>{
                              "No Signal For Hangup Tone", "No Signal For Hangup Tone",
                              "Profiling completed.  Please exit Profiler and restart the ZRPCI driver for all the "
                              "new CPM values to take effect"}));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(dataDir_) + "/CPMTONE.CFG"));
}

TEST_F(ProfilerRecording, EmptyJobListCompletesAtOnce) {
  Select({false, false, false, false, false});
  ASSERT_EQ(Generate(), IDOK);
  EXPECT_EQ(button_, "Completed");
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(ProfilerRecording, UserToneWithoutItsRecordingStepLeavesNoFile) {
  Select({false, false, false, false, true});
  std::FILE* stale = std::fopen(File(4).c_str(), "wb");
  ASSERT_NE(stale, nullptr);
  std::fputs("stale", stale);
  std::fclose(stale);
  profiler_->userSteps.recording = 0;
  ASSERT_EQ(Generate(), IDOK);
  EXPECT_EQ(button_, "Completed");
  EXPECT_EQ(Bytes(File(4)), -1);
}

TEST_F(ProfilerRecording, AbortStopsTheRunAndDropsTheJobsLeft) {
  Select({true, true, true, false, false});
  ASSERT_EQ(Generate(1500), IDOK);
  EXPECT_EQ(button_, "OK");
  EXPECT_EQ(Bytes(File(2)), -1);
  // The lines are on hook again: a new call on the recording channel gets its dial tone.
  WaitUntil([] { return false; }, 400);
  KLFlushEvents(1);
  const uint32_t offHook = KLOffHook(1);
  ASSERT_TRUE(offHook == 0 || offHook == 997) << offHook;
  EXPECT_TRUE(WaitForEvent(1, EVT_LOOP_ON, 5000)) << SeenCodes();
  KLOnHook(1);
}

// The data directory is gone: the record cannot start, the user is told
// why, and the run goes on to its end.
TEST_F(ProfilerRecording, ARecordingIntoAMissingFolderSaysWhyAndTheRunGoesOn) {
  Select({true, false, false, false, false});
  profiler_->settings.files.directory = QString::fromStdString(dataDir_ + "/no-such-folder");
  ASSERT_EQ(Generate(), IDOK) << trace_;
  EXPECT_EQ(button_, "Completed");
  ASSERT_EQ(ui_.messages.size(), 1u) << trace_;
  EXPECT_EQ(ui_.messages[0], "The recording into \"" + File(0) + "\" could not start: the folder \"" + dataDir_ +
                                 "/no-such-folder\" does not exist: Invalid filename (error 0xe0002210).");
  EXPECT_FALSE(std::filesystem::exists(dataDir_ + "/no-such-folder"));
}

// The user answers the prompts: the message-box hook takes the called line
// off hook and back as the prompts ask.
class ManualRecording : public ProfilerRecording {
 protected:
  void BeforeStart() override {
    ProfilerRecording::BeforeStart();
    const ProfileStore store = ProfilerProfile();
    store.WriteString("Setup", "ExternalPhone", "5551002");
    store.WriteString("Setup", "Phone1", "5551005");
    store.WriteInt("Call", "Auto", 0);
  }
  static int Answer(HWND, LPCSTR text, LPCSTR caption, UINT) {
    prompts().push_back(std::string(caption) + ": " + text);
    const std::string asked = text;
    if (asked == "Please offhook the other phone!" || asked == "Please offhook the other phone and don't speak!")
      KLOffHook(2);
    if (asked == "Please onhook the other phone!") KLOnHook(2);
    return IDOK;
  }
  static std::vector<std::string>& prompts() {
    static std::vector<std::string> all;
    return all;
  }
};

TEST_F(ManualRecording, BusyToneIsRecordedOnceTheUserBusiesTheLine) {
  profiler_->wizardMode = WIZARD_MANUAL;
  Select({false, false, true, false, false});
  prompts().clear();
  KL_MESSAGE_BOX_HOOK previous = klSetMessageBoxHook(&ManualRecording::Answer);
  const int result = Generate();
  klSetMessageBoxHook(previous);
  ASSERT_EQ(result, IDOK);
  EXPECT_EQ(button_, "Completed");
  EXPECT_EQ(prompts(), (std::vector<std::string>{"Record busy tone: Please offhook the other phone!",
                                                 "Record busy tone: Please onhook the other phone!"}));
  profiler_->analysis.Fill(profiler_->settings);
  ASSERT_EQ(profiler_->analysis.Analyse(profiler_->settings), 1);
  const TONE_SLOT& busy = profiler_->analysis.sets[0].slots[2];
  EXPECT_NEAR(std::min(busy.peaks[0].frequency, busy.peaks[1].frequency), 480, 12);
  EXPECT_NEAR(std::max(busy.peaks[0].frequency, busy.peaks[1].frequency), 620, 12);
  EXPECT_NEAR(busy.pattern[TONE_ON1].mean, 500, 60);
}

// The called line clears with the network's disconnect tone.
class HangupRecording : public ProfilerRecording {
 protected:
  std::string WorldText() const override {
    return "\n[tones north-america]\nclear = tone\nringback = -19 440+480/1000 0/1000\n";
  }
};

TEST_F(HangupRecording, AutomaticRunAnswersHangsUpAndRecordsTheDisconnectTone) {
  Select({false, false, false, true, false});
  profiler_->settings.call.maxHangup = 10;
  ASSERT_EQ(Generate(), IDOK) << trace_;
  EXPECT_EQ(button_, "Completed");
  profiler_->analysis.Fill(profiler_->settings);
  ASSERT_EQ(profiler_->analysis.Analyse(profiler_->settings), 1) << trace_;
  const TONE_SLOT& hangup = profiler_->analysis.sets[0].slots[3];
  EXPECT_NEAR(std::min(hangup.peaks[0].frequency, hangup.peaks[1].frequency), 480, 12) << trace_;
  EXPECT_NEAR(std::max(hangup.peaks[0].frequency, hangup.peaks[1].frequency), 620, 12);
  EXPECT_NEAR(hangup.pattern[TONE_ON1].mean, 250, 40);
  EXPECT_NEAR(hangup.pattern[TONE_OFF1].mean, 250, 40);
}

// The plan's own ringback (2 s on, 4 s off) and its disconnect tone when the
// called line clears, every limit at its default.
const char* const kDisconnectTonePlan = "\n[tones north-america]\nclear = tone\n";

// The hang-up slot of set 1 holds the plan's disconnect tone.
void ExpectDisconnectTone(CProfilerApp& profiler, const std::string& trace) {
  profiler.analysis.Fill(profiler.settings);
  ASSERT_EQ(profiler.analysis.Analyse(profiler.settings), 1) << trace;
  const TONE_SLOT& hangup = profiler.analysis.sets[0].slots[3];
  EXPECT_NEAR(std::min(hangup.peaks[0].frequency, hangup.peaks[1].frequency), 480, 12) << trace;
  EXPECT_NEAR(std::max(hangup.peaks[0].frequency, hangup.peaks[1].frequency), 620, 12) << trace;
}

class DefaultLimits : public ProfilerRecording {
 protected:
  std::string WorldText() const override { return kDisconnectTonePlan; }
};

TEST_F(DefaultLimits, AutomaticHangupJobWaitsOutTheRingingAndRecordsTheDisconnectTone) {
  Select({false, false, false, true, false});
  ASSERT_EQ(Generate(), IDOK) << trace_;
  EXPECT_EQ(button_, "Completed");
  EXPECT_GT(Bytes(File(3)), 8000) << trace_;
  ExpectDisconnectTone(*profiler_, trace_);
}

// Longest Ringback ends the recording: the ringbacks it hears do not hold its time back.
TEST_F(DefaultLimits, RingbackRecordingEndsAtItsLongestTime) {
  Select({false, true, false, false, false});
  ASSERT_EQ(profiler_->settings.call.maxRingback, 20);
  ASSERT_EQ(Generate(), IDOK) << trace_;
  const long bytesPerSecond = 16000;
  EXPECT_NEAR(Bytes(File(1)), 20 * bytesPerSecond, bytesPerSecond) << trace_;
}

class ManualHangup : public ManualRecording {
 protected:
  std::string WorldText() const override { return kDisconnectTonePlan; }
};

TEST_F(ManualHangup, PromptsTheUserThroughTheCallAndRecordsTheDisconnectTone) {
  profiler_->wizardMode = WIZARD_MANUAL;
  Select({false, false, false, true, false});
  prompts().clear();
  KL_MESSAGE_BOX_HOOK previous = klSetMessageBoxHook(&ManualRecording::Answer);
  const int result = Generate();
  klSetMessageBoxHook(previous);
  ASSERT_EQ(result, IDOK) << trace_;
  EXPECT_EQ(button_, "Completed");
  EXPECT_EQ(prompts(), (std::vector<std::string>{"Record hangup tone: Please offhook the other phone and don't speak!",
                                                 "Record hangup tone: Please onhook the other phone!"}))
      << trace_;
  EXPECT_GT(Bytes(File(3)), 8000) << trace_;
  ExpectDisconnectTone(*profiler_, trace_);
}

// A far end that answers at once and stays silent: the hang-up job never
// hears its tone and gives up at its deadline.
class SilentFarEnd : public ProfilerRecording {
 protected:
  std::string WorldText() const override {
    return "\n[party quiet]\nnumber = 5552000\nanswer-after = 1\nmedia = silent\n";
  }
};

TEST_F(SilentFarEnd, HangupJobGivesUpAtItsDeadlineAndTheNextJobStartsOnAReleasedLine) {
  Select({false, false, false, true, false});
  profiler_->settings.call.cpmSet2 = 1;
  profiler_->settings.call.record[1] = {1, 0, 0, 0, 0};
  profiler_->settings.setup.phone1 = "5552000";
  profiler_->settings.call.maxHangup = 1;
  ASSERT_EQ(Generate(), IDOK) << trace_;
  EXPECT_EQ(button_, "Completed");
  EXPECT_EQ(Bytes(File(3)), -1);
  // Set 2's dial tone was recorded after the abandoned job: its line had been put back on hook.
  EXPECT_GT(Bytes(profiler_->settings.files.DataFile(1, 0).toStdString()), 8000) << trace_;
}

// ISA trunk lines whose DSP never confirms a hook change: the recording
// channel never goes off hook.
class HookNeverConfirmed : public ProfilerRecording {
 protected:
  bool Isa() const override { return true; }
  std::string BaseWorld() const override {
    return "[isa-board trunks]\nport = 0x300\nchannels = 4\ntype = 34\nfaults-dsp1 = no-hook-reply\n"
           "[line trunk1]\nnumber = 5551001\nboard = trunks\nchannel = 0\n"
           "[line trunk2]\nnumber = 5551002\nboard = trunks\nchannel = 1\n";
  }
};

// The job waits for the off hook no longer than Longest Dial and the grace,
// then gives up with a warning that names its step; the run ends.
TEST_F(HookNeverConfirmed, ADialJobGivesUpAtItsLimitAndSaysWhichStepFailed) {
  Select({true, false, false, false, false});
  ASSERT_EQ(profiler_->settings.call.maxDial, 2);
  const uint64_t start = kl::clock::nowMs();
  ASSERT_EQ(Generate(), IDOK) << trace_;
  const uint64_t seconds = (kl::clock::nowMs() - start) / 1000;
  EXPECT_EQ(button_, "Completed");
  EXPECT_GE(seconds, 12u);
  EXPECT_LE(seconds, 20u) << "the hook wait, Longest Dial and the grace, not more";
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"These recording steps were given up, as nothing followed them "
                                                   "within their time:\n\nCPM Set1 DIAL tone, WAIT FOR OFFHOOK: the "
                                                   "line did not go off hook within 12 s."})
      << trace_;
  EXPECT_EQ(Bytes(File(0)), -1);
}

// Abort in the profiling run: the warning names the step that was aborted,
// and nothing is analysed.
TEST_F(HookNeverConfirmed, AnAbortedProfilingRunNamesItsStepAndAnalysesNothing) {
  Select({true, true, true, true, false});
  std::vector<std::string> opened;
  ui_.script = [&](QDialog& d) {
    opened.push_back(d.objectName().toStdString());
    if (d.objectName() != "148") return;
    ASSERT_TRUE(WaitUntil([&] { return d.findChild<QLabel*>("1031")->text() == "WAIT FOR OFFHOOK"; }));
    d.findChild<QPushButton*>("1094")->click();
  };
  profiler_->PostRunMessage(WM_RUN_PROFILING);
  ASSERT_TRUE(WaitUntil([&] { return !ui_.messages.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"148"});
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"The recording was aborted at CPM Set1 DIAL tone, WAIT FOR "
                                                   "OFFHOOK: that tone and the ones after it were not recorded."});
  EXPECT_FALSE(profiler_->analysed);
}

}  // namespace
}  // namespace profiler_testing
