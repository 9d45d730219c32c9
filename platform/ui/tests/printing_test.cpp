// Printing through the UI services into a PDF file, and timers on the
// platform clock.
#include <gtest/gtest.h>

#include <QDialog>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>

#include "pdf_text.h"
#include "qt_environment.h"
#include "ui/dialog.h"
#include "ui/printing.h"

namespace {

using kl::ui::testing::PdfInfo;
using kl::ui::testing::PdfPages;
using kl::ui::testing::PdfText;
using kl::ui::testing::ScriptedUi;
using kl::ui::testing::WaitUntil;

std::string TempPdf(const char* name) {
  const char* root = std::getenv("KL_ROOT");
  return std::string(root ? root : "/tmp") + "/" + name + ".pdf";
}

TEST(Printing, TextLinesGoToTheChosenFileUnderTheDocumentsName) {
  ScriptedUi ui;
  ui.printFile = TempPdf("lines");
  std::filesystem::remove(ui.printFile);
  QStringList lines;
  lines << "; first line"
        << ""
        << "second   column  layout";
  for (int i = 0; i < 120; ++i) lines << QString::asprintf("row %03d", i);
  const bool printed =
      PrintDocument(nullptr, "REPORT.TXT", PrintDialogOptions{},
                    [&](QPainter& painter, QPrinter& printer) { PrintTextLines(painter, printer, lines); });
  ASSERT_TRUE(printed);
  EXPECT_EQ(ui.printed, std::vector<std::string>{"REPORT.TXT"});
  const std::string text = PdfText(ui.printFile);
  EXPECT_NE(text.find("; first line"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsecond column layout\n"), std::string::npos) << text;
  EXPECT_NE(text.find("row 119"), std::string::npos);
  // 123 lines do not fit one page: the rest go on the next (how many lines
  // a page holds is the fixed font's, which the machine chooses).
  EXPECT_GE(PdfPages(ui.printFile), 2);
  EXPECT_EQ(PdfInfo(ui.printFile, "Title"), "REPORT.TXT");
}

TEST(Printing, AFileThatCannotBeWrittenIsToldToTheUser) {
  ScriptedUi ui;
  ui.printFile = TempPdf("missing-folder") + "/sub/report.pdf";
  bool drawn = false;
  EXPECT_FALSE(PrintDocument(nullptr, "REPORT.TXT", PrintDialogOptions{}, [&](QPainter&, QPrinter&) { drawn = true; }));
  EXPECT_FALSE(drawn);
  EXPECT_EQ(ui.messages, std::vector<std::string>{"\"REPORT.TXT\" was not printed: the file \"" + ui.printFile +
                                                  "\" cannot be written."});
}

TEST(Printing, CancelledChoicePrintsNothing) {
  ScriptedUi ui;
  bool drawn = false;
  EXPECT_FALSE(PrintDocument(nullptr, "Profiler", PrintDialogOptions{}, [&](QPainter&, QPrinter&) { drawn = true; }));
  EXPECT_FALSE(drawn);
  EXPECT_EQ(ui.printed, std::vector<std::string>{"Profiler"});
}

class TimerDialog : public CDialog {
 public:
  TimerDialog() : CDialog(100) {}
  using CDialog::KillTimer;
  using CDialog::SetTimer;

 protected:
  void CreateControls(QDialog& w) override { new QVBoxLayout(&w); }
};

TEST(Timers, FireUntilKilledEvenFromTheirOwnHandler) {
  TimerDialog dialog;
  dialog.Window();
  int ticks = 0;
  dialog.SetTimer(1000, 20, [&] {
    if (++ticks == 3) dialog.KillTimer(1000);
  });
  ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }, 5000));
  // Setting an identifier again replaces its timer; while the replacement
  // ticks five times the killed one, twice as slow, would have ticked too.
  int other = 0;
  dialog.SetTimer(7, 10, [&] { ++other; });
  dialog.SetTimer(7, 10, [&] { other += 100; });
  ASSERT_TRUE(WaitUntil([&] { return other >= 500; }, 5000));
  EXPECT_EQ(other % 100, 0);
  EXPECT_EQ(ticks, 3);
  dialog.KillTimer(7);
}

}  // namespace
