#include "cpm_report_dialog.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "page_controls.h"
#include "profiler_app.h"
#include "profiler_commands.h"
#include "report_printout.h"
#include "ui/printing.h"

namespace {

constexpr unsigned kListId = 61207;

}  // namespace

QString ReportResultText(const TestResult& r, const TestSettings& test) {
  switch (r.testType) {
    case TEST_DIAL:
      if (r.dialCount > 0) return QString::asprintf("%d Dial tone(s)", r.dialCount);
      return r.seconds > test.noDial ? "No dial tone" : "";
    case TEST_RINGBACK:
      if (r.ringbackCount == 0) return "No ringback tone";
      return QString::asprintf("%d Ringback tone(s)", r.ringbackCount) +
             (r.ringbackCount > test.noAnswer ? " and No Answer" : "");
    case TEST_BUSY:
      return r.busyCount > 0 ? QString::asprintf("%d Busy tone(s)", r.busyCount) : QString("No busy tone");
    case TEST_HANGUP: {
      const int h = r.busyCount / std::max(1, test.yesHangup);
      return h > 0 ? QString::asprintf("%d Hangup tone(s)", h) : QString("No Hangup tone");
    }
    default:
      return " ";
  }
}

CCpmReportDlg::CCpmReportDlg(CProfilerApp& app, QWidget* parent) : CDialog(160, parent), app_(app) {}

void CCpmReportDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("CPM Tone Detection Test Report");
  auto* layout = new QVBoxLayout(&w);
  auto* placeholder = Control(kListPlaceholder, new QWidget(&w));
  placeholder->setMinimumSize(600, 180);
  layout->addWidget(placeholder);
  AddButtonRow(w, layout, true, kPrintButton, "Print");
  OnButton(kPrintButton, [this] { Print(); });
}

bool CCpmReportDlg::OnInitDialog() {
  QWidget* at = GetDlgItem(kListPlaceholder);
  if (at && !m_report.GetSafeHwnd()) {
    m_report.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT::From(QRect(QPoint(0, 0), at->size())), at, kListId);
    const int w = at->width() / 6;
    const struct {
      const char* heading;
      int width;
    } columns[] = {{"CPM Tone", w - 30},     {"EVT_MON_DIAL", w + 10}, {"EVT_MON_RINGBACK", w + 10},
                   {"EVT_MON_BUSY", w + 10}, {"Time (Secs)", w - 30},  {"Results", w + 30}};
    int c = 0;
    for (const auto& column : columns) m_report.InsertColumn(c++, column.heading, LVCFMT_LEFT, column.width);
    m_report.m_columnCount = 6;
  }
  // Each result is shown once: the report takes them.
  for (const TestResult& r : app_.testResults.TakeAll()) {
    const QStringList cells{TestToneName(r.testType),
                            QString::asprintf("%d", r.dialCount),
                            QString::asprintf("%d", r.ringbackCount),
                            QString::asprintf("%d", r.busyCount),
                            QString::asprintf("%d", r.seconds),
                            ReportResultText(r, app_.settings.test)};
    rows_.push_back(cells);
    auto* row = new CKLListRow;
    for (const QString& cell : cells) row->AddCell(cell);
    m_report.AddRow(row);
  }
  return CDialog::OnInitDialog();
}

QStringList CCpmReportDlg::PrintLines() const {
  QStringList lines =
      PrintoutHead("; Call Progress Monitoring Tone Testing Report File", "; for the Orvanta Zrpci Device Driver",
                   ";CPM Tone  KL_MON_DIAL   KL_MON_RINGBACK   KL_MON_BUSY   Time    Results               ", ";");
  for (const QStringList& cells : rows_) lines << " " + PrintColumns(cells, {9, 13, 17, 13, 7, 22});
  return lines;
}

void CCpmReportDlg::Print() {
  const QStringList lines = PrintLines();
  PrintDocument(GetSafeHwnd(), "CPMTEST.TXT", PrintDialogOptions{},
                [&](QPainter& painter, QPrinter& printer) { PrintTextLines(painter, printer, lines); });
}

void CCpmReportDlg::OnOK() {
  if (MessageBoxA(nullptr, "Run CPM Test Wizard again?", "Profiler", MB_YESNO | MB_ICONWARNING) == IDYES)
    app_.PostCommand(ID_CPM_TEST_WIZARD);
  EndDialog(IDOK);
}
