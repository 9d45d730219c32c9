/*
 * Fills a list with the rows a profile would hold and prints those same rows. OnInitDialog builds
 * the measured rows, appends the chosen predefined ones and passes each through AddRow, which
 * stores the cells in cells_ as well as in the list. PrintLines reads only cells_, so the printout
 * follows what OnInitDialog gathered and has just the headings before that.
 */
#include "preview_dialog.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "board_state.h"
#include "page_controls.h"
#include "profile_output.h"
#include "profile_rows.h"
#include "report_printout.h"
#include "ui/printing.h"

namespace {

constexpr unsigned kListId = 61209;

struct Column {
  const char* heading;
  int width;
};
const Column kColumns[] = {{"Type", 110}, {"Index", 50}, {"Freq1", 50}, {"Freq2", 50},  {"Freq3", 50},
                           {"HI1", 40},   {"LO1", 40},   {"HI2", 40},   {"LO2", 40},    {"HI3", 40},
                           {"LO3", 40},   {"HI(%)", 50}, {"LO(%)", 50}, {"Cycles", 60}, {"Threshold", 80}};
constexpr int kColumnCount = int(std::size(kColumns));

// The predefined rows: the two fax tones, then the four special-information
// tones, all alike.
struct Predefined {
  // The label and index are added when the row is built; with these 13 cells they make the 15 of
  // kColumns, in the same order.
  const char* label;
  const char* cells[13];
};
const Predefined kCalledFax = {"FAX_T", {"2085", "0", "0", "2000", "0", "0", "0", "0", "0", "0", "0", "1", "0"}};
const Predefined kCallingFax = {"FAX_T", {"0", "0", "0", "1100", "0", "0", "0", "0", "0", "0", "0", "1", "0"}};
const Predefined kSit = {"SIT_T", {"914", "1429", "1777", "450", "0", "450", "0", "450", "0", "30", "30", "1", "0"}};

}  // namespace

// The table, user options and board are held by reference and must outlive the dialog; the tone
// texts and predefined flags are copied.
CPreviewDlg::CPreviewDlg(AnalysisTable& analysis, const UserToneOptions& userTone, const BoardState& board,
                         const std::array<QString, kTonesPerSet>& tones, const std::array<int, 6>& predefined,
                         QWidget* parent)
    : CDialog(149, parent),
      analysis_(analysis),
      userTone_(userTone),
      board_(board),
      tones_(tones),
      predefined_(predefined) {}

void CPreviewDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Preview");
  auto* layout = new QVBoxLayout(&w);
  auto* placeholder = Control(kListPlaceholder, new QWidget(&w));
  // The column widths add up to 790, so with the 4 extra pixels the placeholder is at least 794
  // wide.
  int width = 4;
  for (const Column& c : kColumns) width += c.width;
  placeholder->setMinimumSize(width, 260);
  layout->addWidget(placeholder);
  AddButtonRow(w, layout, false, kPrintButton, "Print Current Selections");
  OnButton(kPrintButton, [this] { Print(); });
}

void CPreviewDlg::AddRow(const QStringList& cells) {
  cells_.push_back(cells);
  auto* row = new CKLListRow;
  for (const QString& cell : cells) row->AddCell(cell);
  m_rows.AddRow(row);
}

bool CPreviewDlg::OnInitDialog() {
  QWidget* at = GetDlgItem(kListPlaceholder);
  if (at && !m_rows.GetSafeHwnd()) {
    m_rows.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT::From(QRect(QPoint(0, 0), at->size())), at, kListId);
    for (int c = 0; c < kColumnCount; ++c) m_rows.InsertColumn(c, kColumns[c].heading, LVCFMT_LEFT, kColumns[c].width);
    m_rows.m_columnCount = kColumnCount;
  }
  cells_.clear();
  // BuildProfileRows converts the chosen slots in place, which is why the table is not const here.
  const std::vector<ProfileRow> rows = BuildProfileRows(analysis_, ChoiceOf(tones_), board_.IsISA());
  for (const ProfileRow& row : rows) AddRow(PreviewCells(row, userTone_.index));
  // Predefined rows go on numbering after the measured ones, while the label number counts the
  // rows of that kind. With 5 measured rows, both fax tones and one SIT tone, this gives FAX_T1 5,
  // FAX_T2 6 and SIT_T1 7.
  int index = int(rows.size());
  int fax = 0;
  int sit = 0;
  auto addPredefined = [&](const Predefined& p, int& counter) {
    QStringList cells{QString("%1%2").arg(p.label).arg(++counter), QString::number(index++)};
    for (const char* cell : p.cells) cells << cell;
    AddRow(cells);
  };
  if (predefined_[0]) addPredefined(kCalledFax, fax);
  if (predefined_[1]) addPredefined(kCallingFax, fax);
  for (int i = 2; i < 6; ++i)
    if (predefined_[size_t(i)]) addPredefined(kSit, sit);
  return CDialog::OnInitDialog();
}

QStringList CPreviewDlg::PrintLines() const {
  QStringList lines =
      PrintoutHead("; Call Progress Monitoring configuration file", "; for the Orvanta ZRPCI Device Driver",
                   ";Tone type  Index Frequencies           Cadences            Tolerance Cycles Threshold ",
                   ";                 1    2    3  hi1  lo1  hi2  lo2  hi3  lo3 hi(%) lo(%)                ");
  // One width per column: 11 for the label, 2 for the index and 4 for the others, as PreviewCells
  // pads frequencies and times to four places.
  std::vector<int> widths(kColumnCount, 4);
  widths[0] = 11;
  widths[1] = 2;
  for (const QStringList& cells : cells_) lines << PrintColumns(cells, widths);
  return lines;
}

void CPreviewDlg::Print() {
  const QStringList lines = PrintLines();
  // The callback holds the lines by reference, so it may only run before Print returns.
  PrintDocument(GetSafeHwnd(), "CPMTONE.CFG", PrintDialogOptions{},
                [&](QPainter& painter, QPrinter& printer) { PrintTextLines(painter, printer, lines); });
}
