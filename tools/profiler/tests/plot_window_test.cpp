// The plot window over analysed recordings: its title, its pages turned
// with the keypad, its popup, and what it draws as its printout shows.
#include <QImage>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>
#include <set>

#include "gui_driving.h"
#include "pdf_text.h"
#include "plot_dialog.h"
#include "qt_environment.h"
#include "tone_recording.h"

namespace {

using kl::ui::testing::CommandOutput;
using kl::ui::testing::PdfInfo;
using kl::ui::testing::PdfPages;
using kl::ui::testing::PdfText;
using kl::ui::testing::ScriptedUi;
using zranalyzer::test::ToneSpec;

// Fixture for one plot window over one recorded tone. A test calls RecordBusy first, which fills
// and analyses table_, then opens a CPlotDlg on that table; its checks sit in ui_.script, which is
// run with the dialog during DoModal. The directory carries the test's name, so recordings and
// printouts of different tests don't meet.
class PlotWindow : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = kl::root::dir() + "/plot-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    settings_.files.directory = QString::fromStdString(dir_);
    // A name is the tone's key and the set's number counted from one, so set index 0 gives names
    // ending in 1.VOX and sets never share a file.
    for (int s = 0; s < kCpmSets; ++s)
      for (int t = 0; t < kTonesPerSet; ++t)
        settings_.files.names[size_t(s)][size_t(t)] = QString("%1%2.VOX").arg(kToneKeys[size_t(t)]).arg(s + 1);
  }
  // A busy tone of this length as set 1's busy recording, analysed.
  void RecordBusy(int ms) {
    const std::string path = settings_.files.DataFile(0, 2).toStdString();
    ToneSpec spec{.f1 = 480, .f2 = 620, .on1 = 500, .off1 = 500, .leadInMs = 0, .totalMs = ms};
    ASSERT_TRUE(zranalyzer::test::writeRecording(path, zranalyzer::test::generateTone(spec)));
    table_.Fill(settings_);
    // Only the busy file is there to analyse, and 1 is still expected. A failing ASSERT leaves
    // just this function, so the calling test would go on with a table that isn't ready.
    ASSERT_EQ(table_.Analyse(settings_), 1);
  }
  // What the window prints now.
  std::string Printed(CPlotDlg& plot) {
    // The counter gives each printing its own file. ui_.printFile stays on the last one, so a test
    // can still read that printout after the dialog has closed.
    ui_.printFile = dir_ + "/plot" + std::to_string(prints_++) + ".pdf";
    plot.Print();
    EXPECT_EQ(PdfPages(ui_.printFile), 1);
    EXPECT_EQ(PdfInfo(ui_.printFile, "Title"), "Profiler");
    return PdfText(ui_.printFile);
  }
  // The modifier marks the digits as keys of the keypad, and they go to the plot area rather than
  // to the dialog around it.
  static void Keypad(CPlotDlg& plot, Qt::Key key, int times = 1) {
    for (int i = 0; i < times; ++i) QTest::keyClick(plot.PlotArea(), key, Qt::KeypadModifier);
  }
  static bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

  // A word of a printed page and its box, in points from the page's top left.
  struct PrintedWord {
    std::string text;
    QRectF box;
  };
  // The words of the printout's page, and the page's size in points.
  static std::vector<PrintedWord> PrintedWords(const std::string& pdf, QSizeF* page) {
    // The -bbox output is markup with one element for the page and one for each word. If the
    // command fails nothing matches: the list stays empty and the caller's page size is left
    // untouched, so callers have to check both.
    const QString html = QString::fromStdString(CommandOutput("pdftotext -bbox '" + pdf + "' - 2>/dev/null"));
    const QRegularExpression pageSize(R"re(<page width="([\d.]+)" height="([\d.]+)")re");
    const QRegularExpressionMatch size = pageSize.match(html);
    if (size.hasMatch()) *page = QSizeF(size.captured(1).toDouble(), size.captured(2).toDouble());
    const QRegularExpression word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<PrintedWord> words;
    // The text is taken as it stands in the markup, with entities still encoded: an arrow's ">"
    // would read "&gt;" here.
    for (auto it = word.globalMatch(html); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      words.push_back(
          {m.captured(5).toStdString(), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                               QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
  }
  // The printout's page as it looks, one pixel a point.
  static QImage PrintedPage(const std::string& pdf) {
    const std::string prefix = pdf + ".page";
    // At 72 dots an inch a pixel is a point, so boxes from PrintedWords serve as pixel boxes
    // without scaling. With -singlefile the name gets no page number; a failed conversion shows as
    // a null image.
    CommandOutput("pdftoppm -r 72 -png -singlefile '" + pdf + "' '" + prefix + "' 2>/dev/null");
    return QImage(QString::fromStdString(prefix + ".png"));
  }
  // The darkest grey of the pixels in a box of the page.
  static int DarkestIn(const QImage& page, const QRectF& box) {
    // Starting at white means that a box wholly off the page returns 255 and fails a darkness
    // check. The box is rounded outwards to take in partly covered pixels, then cut to the page so
    // that pixel() stays in range.
    int darkest = 255;
    const QRect r = box.toAlignedRect() & page.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) darkest = std::min(darkest, qGray(page.pixel(x, y)));
    return darkest;
  }

  ScriptedUi ui_;
  std::string dir_;
  ProfilerSettings settings_;
  AnalysisTable table_;
  int prints_ = 0;
};

TEST_F(PlotWindow, AShortRecordingShowsItsUnitsWithoutPaging) {
  RecordBusy(3 * 8192 / 8);  // 24576 samples: three units
  CPlotDlg plot(table_, 0, 2, PLOT_CADENCE, nullptr);
  ui_.script = [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Cadence - CPM Set1 - BUSY");
    EXPECT_EQ(plot.Data().lastPage, 3);
    // Key 6 pages forward in a long recording; three units fit on one page, so here it must leave
    // the page at 0.
    Keypad(plot, Qt::Key_6);
    EXPECT_EQ(plot.Page(), 0);
    const std::string text = Printed(plot);
    for (const char* label : {"1", "2", "3", "(Sec)"}) EXPECT_TRUE(Has(text, label)) << label << "\n" << text;
    EXPECT_FALSE(Has(text, "-->"));
    EXPECT_FALSE(Has(text, "<--"));
    EXPECT_FALSE(Has(text, " 4\n")) << text;
  };
  plot.DoModal();
}

TEST_F(PlotWindow, ALongRecordingPagesWithTheKeypadExceptInFrequencyMode) {
  // 10340 ms at 8 samples a millisecond is 82720 samples: ten units of 8192 and 800 samples over,
  // which gives the last page 10.
  RecordBusy(10 * 8192 / 8 + 100);
  CPlotDlg plot(table_, 0, 2, PLOT_BOTH, nullptr);
  ui_.script = [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "CPM Set1 - BUSY");
    ASSERT_EQ(plot.Data().lastPage, 10);
    std::string text = Printed(plot);
    EXPECT_TRUE(Has(text, "-->")) << text;
    EXPECT_FALSE(Has(text, "<--"));
    // Two presses more than there are pages: the page must stop at 10 and not run past the end.
    Keypad(plot, Qt::Key_6, 12);
    EXPECT_EQ(plot.Page(), 10);
    text = Printed(plot);
    EXPECT_TRUE(Has(text, "<--")) << text;
    EXPECT_FALSE(Has(text, "-->"));
    Keypad(plot, Qt::Key_4);
    EXPECT_EQ(plot.Page(), 9);
    // The popup: the current mode grayed; Frequency ignores the keypad.
    std::unique_ptr<QMenu> menu = plot.BuildMenu();
    std::vector<std::string> gray;
    for (QAction* a : menu->actions())
      if (!a->isEnabled()) gray.push_back(a->text().toStdString());
    EXPECT_EQ(gray, std::vector<std::string>{"&Both"});
    // The choice has to be set up before the click that opens the popup.
    profiler_testing::ChooseInNextPopup(ID_PLOT_FREQUENCY);
    profiler_testing::RightClick(plot.PlotArea(), QPoint(20, 20));
    EXPECT_EQ(d.windowTitle(), "Frequency - CPM Set1 - BUSY");
    Keypad(plot, Qt::Key_4, 3);
    EXPECT_EQ(plot.Page(), 9);
    text = Printed(plot);
    for (const char* part : {"HERTZ:", "LEVEL:", "(Hz)", "512", "3584"}) EXPECT_TRUE(Has(text, part)) << part << text;
    // A reading padded to four digits, such as 0480 for the 480 Hz tone, satisfies this; the last
    // digit is left open.
    EXPECT_TRUE(Has(text, "048")) << "the busy tone's peaks: " << text;
    profiler_testing::ChooseInNextPopup(ID_PLOT_CLOSE);
    profiler_testing::RightClick(plot.PlotArea(), QPoint(20, 20));
    EXPECT_FALSE(d.isVisible());
  };
  plot.DoModal();
}

// The printout is read on white paper: the axes' texts are printed dark,
// in type of a readable size, and all of them within the paper's margins.
TEST_F(PlotWindow, PrintedAxesAreDarkReadableAndWithinTheMargins) {
  RecordBusy(4000);
  CPlotDlg plot(table_, 0, 2, PLOT_BOTH, nullptr);
  ui_.script = [&](QDialog&) { Printed(plot); };
  plot.DoModal();
  QSizeF page;
  const std::vector<PrintedWord> words = PrintedWords(ui_.printFile, &page);
  const QImage image = PrintedPage(ui_.printFile);
  ASSERT_FALSE(image.isNull());
  ASSERT_GT(page.width(), 0);
  // 10 mm is 28.35 points; rounding down leaves a little slack for a word right at the margin.
  const double margin = 28;  // points: 10 mm
  const QRectF inside(margin, margin, page.width() - 2 * margin, page.height() - 2 * margin);
  std::set<std::string> seen;
  for (const PrintedWord& w : words) {
    SCOPED_TRACE(w.text);
    seen.insert(w.text);
    EXPECT_TRUE(inside.contains(w.box)) << w.box.x() << "," << w.box.y() << " " << w.box.width() << "x"
                                        << w.box.height() << " on a page of " << page.width() << "x" << page.height();
    EXPECT_GE(w.box.height(), 8.0) << "points";
    // One dark pixel in the box is enough, since thin strokes are mostly blended with the white
    // around them.
    EXPECT_LT(DarkestIn(image, w.box), 80) << "printed dark";
  }
  // These must be whole words of the page. The check also catches an empty word list, with which
  // the loop above would pass without testing anything.
  for (const char* label : {"(Sec)", "(Hz)", "HERTZ:", "512"}) EXPECT_EQ(seen.count(label), 1u) << label;
}

TEST_F(PlotWindow, ARecordingDeletedAfterTheAnalysisStillShowsItsTraces) {
  RecordBusy(4000);
  // The file goes after the analysis and before the window opens: the cadence view must manage
  // with what the table holds, while the waveform view prints its message instead.
  std::filesystem::remove(settings_.files.DataFile(0, 2).toStdString());
  CPlotDlg plot(table_, 0, 2, PLOT_CADENCE, nullptr);
  ui_.script = [&](QDialog&) {
    EXPECT_EQ(table_.sets[0].slots[2].status, SLOT_FILE_ERROR);
    std::string text = Printed(plot);
    EXPECT_TRUE(Has(text, "(Sec)")) << text;
    EXPECT_FALSE(Has(text, "invalid"));
    plot.SetMode(PLOT_WAVEFORM);
    text = Printed(plot);
    EXPECT_TRUE(Has(text, "Plot data is invalid!")) << text;
  };
  plot.DoModal();
}

}  // namespace
