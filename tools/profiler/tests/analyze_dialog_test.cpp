// The Analyze dialog over recordings made here: rows of the selected sets,
// the hang-up check, and the context menu's gray items.
#include <QAction>
#include <QMenu>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "analyze_dialog.h"
#include "elided_texts.h"
#include "kl/root.h"
#include "qt_environment.h"
#include "tone_recording.h"
#include "tone_synth.h"

namespace {

using kl::ui::testing::ScriptedUi;

// Writes raw 16-bit PCM at 8000 Hz: the frequencies sound in the on times
// of the cadence (none: continuous) for `seconds`.
void WriteTone(const std::string& path, const std::vector<int>& freqs, const std::vector<int>& cadenceMs, int seconds) {
  std::vector<int16_t> pcm(size_t(seconds) * 8000);
  int cycle = 0;
  for (int ms : cadenceMs) cycle += ms;
  for (size_t i = 0; i < pcm.size(); ++i) {
    bool on = true;
    if (cycle > 0) {
      // Eight samples make a millisecond. With the cadence {500, 500}, sample 6000 is at 750 ms:
      // past the first entry, 250 ms into the second, so it is silent.
      int at = int(i / 8 % size_t(cycle));
      for (size_t k = 0; k < cadenceMs.size(); ++k) {
        if (at < cadenceMs[k]) {
          // Even entries are on times, odd ones off times.
          on = k % 2 == 0;
          break;
        }
        at -= cadenceMs[k];
      }
    }
    double v = 0;
    // Each frequency adds at most 6000, so two peak at 12000, well within 16 bits. An empty list
    // writes silence, which the silent hang-up test relies on.
    if (on)
      for (int f : freqs) v += 6000 * std::sin(2 * M_PI * f * double(i) / 8000);
    pcm[i] = int16_t(v);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_NE(f, nullptr);
  std::fwrite(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
}

class AnalyzeDialog : public testing::Test {
 protected:
  // Each test gets a directory named after it, so recordings of one test are not found by another.
  // File names join the tone's key and the set number counted from 1, such as Busy1.VOX for set 0,
  // tone 2.
  void SetUp() override {
    dir_ = kl::root::dir() + "/analyze-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    settings_.files.directory = QString::fromStdString(dir_);
    for (int s = 0; s < kCpmSets; ++s)
      for (int t = 0; t < kTonesPerSet; ++t)
        settings_.files.names[size_t(s)][size_t(t)] = QString("%1%2.VOX").arg(kToneKeys[size_t(t)]).arg(s + 1);
  }
  std::string File(int set, int tone) { return settings_.files.DataFile(set, tone).toStdString(); }
  // The list keeps the pointer to its row object as the item data.
  CKLListRow* Row(profiler::CKLListView& list, int i) { return reinterpret_cast<CKLListRow*>(list.GetItemData(i)); }

  std::string dir_;
  ProfilerSettings settings_;
  AnalysisTable table_;
  // Answers the dialogs in place of a user: script runs while a dialog is open, and messages
  // collects the texts of the message boxes.
  ScriptedUi ui_;
};

// Sets and tones count from 0 in File, so File(1, 2) is the busy tone of CPM Set2. Set 1 keeps its
// five labelled rows in the dialog, but unchecked and empty.
TEST_F(AnalyzeDialog, ShowsOnlyTheSelectedSetAndWarnsOfItsMissingHangup) {
  settings_.call.cpmSet1 = 0;
  settings_.call.cpmSet2 = 1;
  WriteTone(File(1, 0), {350, 440}, {}, 2);
  WriteTone(File(1, 2), {480, 620}, {500, 500}, 5);
  // Set 1's file is there but set 1 is not selected.
  WriteTone(File(0, 0), {425}, {}, 2);
  table_.Fill(settings_);
  ASSERT_EQ(table_.Analyse(settings_), 1);
  EXPECT_EQ(table_.run.analysed, 1);
  EXPECT_EQ(table_.run.setCount, 1);
  // Index 1 is CPM Set2, the only set selected.
  EXPECT_EQ(table_.currentSet, 1);

  CAnalyzeDlg dlg(table_, nullptr);
  ui_.answer = IDCANCEL;
  dlg.DoModal();
  ASSERT_EQ(dlg.m_set1.GetItemCount(), 5);
  ASSERT_EQ(dlg.m_set2.GetItemCount(), 5);
  const char* labels[] = {"DIAL", "RING", "BUSY", "HANG", "USER"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dlg.m_set1.GetItemText(i, 0), labels[i]);
    EXPECT_FALSE(Row(dlg.m_set1, i)->IsCellChecked(1)) << i;
    EXPECT_EQ(dlg.m_set1.GetItemText(i, 2), "") << i;
  }
  EXPECT_TRUE(Row(dlg.m_set2, 0)->IsCellChecked(1));
  EXPECT_TRUE(Row(dlg.m_set2, 2)->IsCellChecked(1));
  EXPECT_FALSE(Row(dlg.m_set2, 1)->IsCellChecked(1));
  // Continuous dial tone: its frequencies and one on time; busy: its cadence.
  EXPECT_NEAR(dlg.m_set2.GetItemText(0, 2).toInt(), 350, 10);
  EXPECT_NEAR(dlg.m_set2.GetItemText(0, 3).toInt(), 440, 10);
  // A continuous tone has no off time, so the columns after its first on time read 0.
  for (int c = 6; c <= 10; ++c) EXPECT_EQ(dlg.m_set2.GetItemText(0, c), "0") << c;
  EXPECT_NEAR(dlg.m_set2.GetItemText(2, 5).toInt(), 500, 40);
  EXPECT_NEAR(dlg.m_set2.GetItemText(2, 6).toInt(), 500, 40);
  // Set 2 has no hang-up recording; set 1 lacks one too, but is not selected and adds no second
  // message.
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"No Signal For Hangup Tone"});
}

// A busy tone drowned in noise: its row shows the recording but no times,
// and the dialog says why it gives no tone.
TEST_F(AnalyzeDialog, ARecordingWithoutItsCadenceShowsNoTimes) {
  using kl::tone::test::Segment;
  // A silent lead-in and eight equal rounds of on and off: the cadence itself is regular, and only
  // the noise hides it.
  std::vector<Segment> busy = {{300, {}}};
  for (const Segment& s : kl::tone::test::repeated({{400, {420}}, {400, {}}}, 8)) busy.push_back(s);
  ASSERT_TRUE(zranalyzer::test::writeRecording(File(0, 2), kl::tone::test::synthesize(busy, 8000, -15, 3)));
  // A good hang-up tone keeps the hang-up warning away, so the busy tone's message must be the
  // only one.
  WriteTone(File(0, 3), {480, 620}, {500, 500}, 5);
  table_.Fill(settings_);
  ASSERT_EQ(table_.Analyse(settings_), 1);
  EXPECT_EQ(table_.sets[0].slots[2].status, SLOT_NO_CADENCE);
  CAnalyzeDlg dlg(table_, nullptr);
  ui_.answer = IDCANCEL;
  dlg.DoModal();
  // The check mark stands for the recording, not for a usable tone.
  EXPECT_TRUE(Row(dlg.m_set1, 2)->IsCellChecked(1));
  // Unheard times read "-", unlike the "0" of a continuous tone's unused times.
  for (int c = 5; c <= 10; ++c) EXPECT_EQ(dlg.m_set1.GetItemText(2, c), "-") << c;
  EXPECT_NEAR(dlg.m_set1.GetItemText(3, 5).toInt(), 500, 40);
  EXPECT_NEAR(dlg.m_set1.GetItemText(3, 6).toInt(), 500, 40);
  EXPECT_EQ(
      ui_.messages,
      std::vector<std::string>{
          "These recordings give no tone for the profile:\nCPM Set1 BUSY (Busy1.VOX): no repeating cadence was heard "
          "(each on and off time must be heard twice, clear of the noise: record longer or on a quieter line)"});
}

TEST_F(AnalyzeDialog, SilentHangupRecordingIsWarnedOfAndDeleted) {
  WriteTone(File(0, 3), {}, {}, 2);
  table_.Fill(settings_);
  // A silent file still counts as analysed; the warning is expected on top of that.
  ASSERT_EQ(table_.Analyse(settings_), 1);
  CAnalyzeDlg dlg(table_, nullptr);
  dlg.DoModal();
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"No Signal For Hangup Tone"});
  // The recording must be gone once the dialog has closed.
  EXPECT_FALSE(std::filesystem::exists(File(0, 3)));
}

TEST_F(AnalyzeDialog, NoRecordingLeavesTheRunUnmarked) {
  table_.Fill(settings_);
  EXPECT_EQ(table_.Analyse(settings_), 0);
  EXPECT_EQ(table_.run.analysed, 0);
  // A selected set without files is marked slot by slot, while the run itself stays unmarked.
  EXPECT_EQ(table_.sets[0].slots[0].status, SLOT_FILE_ERROR);
  // The default settings select set 1 alone, so clearing it leaves no set to analyse.
  settings_.call.cpmSet1 = 0;
  table_.Fill(settings_);
  EXPECT_EQ(table_.Analyse(settings_), 0);
  EXPECT_EQ(table_.run.setCount, 0);
}

TEST_F(AnalyzeDialog, ContextMenuIsGrayUnlessTheSelectedRowHasItsFile) {
  WriteTone(File(0, 0), {350, 440}, {}, 2);
  WriteTone(File(0, 3), {480, 620}, {250, 250}, 3);
  table_.Fill(settings_);
  ASSERT_EQ(table_.Analyse(settings_), 1);
  CAnalyzeDlg dlg(table_, nullptr);
  std::vector<std::vector<bool>> enabled;
  std::vector<int> plotted;
  // Records the request instead of opening a plot.
  dlg.openPlot = [&](int set, int slot, int mode) { plotted = {set, slot, mode}; };
  ui_.script = [&](QDialog&) {
    QWidget* list = dlg.m_set1.GetSafeHwnd();
    const QPoint inside = list->mapToGlobal(QPoint(5, 5));
    // No selection, then RING without a file, then DIAL with one. The unselected case must come
    // first, since the loop never clears a selection.
    for (int row : {-1, 1, 0}) {
      if (row >= 0) dlg.m_set1.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
      std::unique_ptr<QMenu> menu = dlg.BuildContextMenu(inside);
      // Inside the lambda a failed ASSERT ends only the script; the comparison of enabled after
      // DoModal then fails as well.
      ASSERT_NE(menu, nullptr);
      std::vector<bool> states;
      for (QAction* a : menu->actions()) states.push_back(a->isEnabled());
      enabled.push_back(states);
      // The third item is triggered only for the row whose file exists; it must ask for set 0,
      // slot 0 and mode 3.
      if (row == 0) menu->actions()[2]->trigger();
    }
    // A point outside the list gets no menu at all, not a gray one.
    EXPECT_EQ(dlg.BuildContextMenu(list->mapToGlobal(QPoint(-50, -50))), nullptr);
  };
  dlg.DoModal();
  const std::vector<bool> gray(4, false), usable(4, true);
  EXPECT_EQ(enabled, (std::vector<std::vector<bool>>{gray, gray, usable}));
  EXPECT_EQ(plotted, (std::vector<int>{0, 0, 3}));
}

// Both lists show every tone's row from DIAL on, and each column's title
// and cells whole.
TEST_F(AnalyzeDialog, ShowsEveryRowAndColumnWhole) {
  settings_.call.cpmSet1 = 1;
  WriteTone(File(0, 0), {350, 440}, {}, 2);
  table_.Fill(settings_);
  ASSERT_EQ(table_.Analyse(settings_), 1);
  std::vector<std::string> cut;
  // Also what row() gives when no item lies at the point, so a script that never ran fails the
  // check too.
  int firstShown = -1;
  CAnalyzeDlg dlg(table_, nullptr);
  // Measured while the dialog is open, because the texts are cut according to the laid-out widths.
  ui_.script = [&](QDialog& d) {
    cut = kl::ui::testing::ElidedTexts(d);
    auto* view = qobject_cast<QAbstractItemView*>(dlg.m_set1.GetSafeHwnd());
    firstShown = view->indexAt(QPoint(1, 1)).row();
  };
  dlg.DoModal();
  std::string all;
  // Joins the cut texts so that a failure names each of them at once.
  for (const std::string& s : cut) all += "\n  " + s;
  EXPECT_TRUE(cut.empty()) << all;
  EXPECT_EQ(firstShown, 0) << "the list starts with DIAL";
}

}  // namespace
