// Recording jobs on the running driver: the profiler dials the simulated
// exchange, records the tones it plays into the data files, and the analysis
// of those files gives the exchange's tone plan.
#include <QLabel>
#include <QPushButton>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "generate_dialog.h"
#include "kl/root.h"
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
    dataDir_ = kl::root::dir() + "/recordings";
    std::filesystem::create_directories(dataDir_);
    const ProfileStore store = ProfilerProfile();
    store.WriteString("Files", "Directory", QString::fromStdString(dataDir_));
    store.WriteInt("Setup", "Channel", 1);
    store.WriteString("Setup", "Phone1", "5551002");
    store.WriteInt("Setup", "CPM1Chan", 2);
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
      const bool ended = WaitUntil([&] {
        std::string now;
        for (const char* id : {"1030", "1031", "1032"}) now += d.findChild<QLabel*>(id)->text().toStdString() + "|";
        if (now != last) trace_ += (last = now) + "\n";
        return !d.isVisible();
      }, 60000);
      ASSERT_TRUE(ended) << trace_;
      button_ = d.findChild<QPushButton*>("1094")->text().toStdString();
    };
    return profiler_->RunGenerateDataFiles();
  }
  std::string File(int tone) const {
    return profiler_->settings.files.DataFile(0, tone).toStdString();
  }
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
  profiler_->settings.call.maxRingback = 10;
  ASSERT_EQ(Generate(), IDOK);
  EXPECT_EQ(button_, "Completed");
  for (int tone : {0, 1, 2}) EXPECT_GT(Bytes(File(tone)), 8000) << tone;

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
      EXPECT_NEAR(slot.pattern[TONE_ON1].mean, e.on1, e.on1 / 8);
      EXPECT_NEAR(slot.pattern[TONE_OFF1].mean, e.off1, e.off1 / 8);
    } else {
      EXPECT_EQ(slot.pattern[TONE_OFF1].mean, 0);
    }
  }
}

}  // namespace
}  // namespace profiler_testing
