/*
 * Shows the finished test results as a table with a verdict each, and prints the same rows.
 * OnInitDialog takes the results out of the shared store, formats them once and keeps the cells in
 * rows_, from which PrintLines builds the printout. The column widths are computed from the font,
 * both for the place the list fills and for the columns themselves. OK offers another test run
 * through the command queue.
 */
#include "cpm_report_dialog.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "command_target.h"
#include "page_controls.h"
#include "profiler_commands.h"
#include "report_printout.h"
#include "ui/printing.h"

namespace {

constexpr unsigned kListId = 61207;

// The report's columns: each a sixth of the list's width, give or take;
// the results column at least as wide as the longest verdict.
struct ReportColumn {
  const char* heading;
  int widthBeyondShare;
};
constexpr ReportColumn kColumns[] = {{"CPM Tone", -30},    {"EVT_MON_DIAL", 10}, {"EVT_MON_RINGBACK", 10},
                                     {"EVT_MON_BUSY", 10}, {"Time (Secs)", -30}, {"Results", 30}};
constexpr size_t kResultsColumn = 5;
constexpr const char* kLongestVerdict = "99 Ringback tone(s) and No Answer";
// A cell's room beyond its text: the margins and the grid line.
constexpr int kCellMargin = 16;
constexpr int kMinShare = 100;

// The share of the list's width (a sixth) that gives every heading its whole text.
int ColumnShare(const QFontMetrics& metrics) {
  // Each heading asks for its text plus margin, less what its column gets beyond the share. A text
  // of 120 in a column with 10 extra needs a share of 120 + 16 - 10 = 126; a text of 80 in one
  // with -30 needs 80 + 16 + 30 = 126 as well.
  int share = kMinShare;
  for (const ReportColumn& column : kColumns)
    share = std::max(share, metrics.horizontalAdvance(column.heading) + kCellMargin - column.widthBeyondShare);
  return share;
}

int ColumnWidth(const QFontMetrics& metrics, int share, size_t column) {
  const int width = share + kColumns[column].widthBeyondShare;
  if (column != kResultsColumn) return width;
  // With a share of 126 the results column would get 156; a verdict 220 wide raises it to 236.
  return std::max(width, metrics.horizontalAdvance(kLongestVerdict) + kCellMargin);
}

// The list's width: its columns side by side.
int ListWidth(const QWidget& list) {
  const QFontMetrics metrics(list.font());
  const int share = ColumnShare(metrics);
  int width = 0;
  for (size_t c = 0; c < std::size(kColumns); ++c) width += ColumnWidth(metrics, share, c);
  return width + kCellMargin;  // the frame
}

}  // namespace

// The limits are exceeded, not reached: with noAnswer at 5, five ringbacks give the plain count
// and six add "and No Answer". A dial test without a tone stays blank until its seconds pass
// noDial.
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
      // A hang-up is counted per yesHangup busy tones, rounded down: 7 busy tones at 3 per hang-up
      // make 2. The lower bound of 1 prevents a division by zero.
      const int h = r.busyCount / std::max(1, test.yesHangup);
      return h > 0 ? QString::asprintf("%d Hangup tone(s)", h) : QString("No Hangup tone");
    }
    default:
      return " ";
  }
}

CCpmReportDlg::CCpmReportDlg(const TestSettings& test, TestResults& results, CommandQueue& commands, QWidget* parent)
    : CDialog(160, parent), test_(test), results_(results), commands_(commands) {}

void CCpmReportDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("CPM Tone Detection Test Report");
  auto* layout = new QVBoxLayout(&w);
  auto* placeholder = Control(kListPlaceholder, new QWidget(&w));
  // The width is measured with the place's own font, which OnInitDialog uses again for the
  // columns, so that the columns fit the list.
  placeholder->setMinimumSize(ListWidth(*placeholder), 180);
  layout->addWidget(placeholder);
  AddButtonRow(w, layout, true, kPrintButton, "Print");
  OnButton(kPrintButton, [this] { Print(); });
}

bool CCpmReportDlg::OnInitDialog() {
  QWidget* at = GetDlgItem(kListPlaceholder);
  // The list and its columns are made once, when the place exists and holds no list yet.
  if (at && !m_report.GetSafeHwnd()) {
    m_report.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT::From(QRect(QPoint(0, 0), at->size())), at, kListId);
    const QFontMetrics metrics(at->font());
    const int share = ColumnShare(metrics);
    for (size_t c = 0; c < std::size(kColumns); ++c)
      m_report.InsertColumn(int(c), kColumns[c].heading, LVCFMT_LEFT, ColumnWidth(metrics, share, c));
    m_report.m_columnCount = 6;
  }
  // Each result is shown once: the report takes them.
  for (const TestResult& r : results_.TakeAll()) {
    const QStringList cells{TestToneName(r.testType),
                            QString::asprintf("%d", r.dialCount),
                            QString::asprintf("%d", r.ringbackCount),
                            QString::asprintf("%d", r.busyCount),
                            QString::asprintf("%d", r.seconds),
                            ReportResultText(r, test_)};
    // The cells are kept because the results have left the store; printing could not fetch them
    // again.
    rows_.push_back(cells);
    auto* row = new CKLListRow;
    for (const QString& cell : cells) row->AddCell(cell);
    m_report.AddRow(row);
  }
  return CDialog::OnInitDialog();
}

// The numbers are the print widths of the six cells, in the order of the list's columns.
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
    commands_.PostCommand(ID_CPM_TEST_WIZARD);
  EndDialog(IDOK);
}
