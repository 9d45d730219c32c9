/*
 * Shows one recording as plots, combining traces kept in the analysis table with samples read from
 * its file. OnInitDialog gathers both into data_, which the plot area paints from and Print draws
 * again for paper. The popup and the keypad change only mode_ and the page, then ask for a
 * repaint. data_ holds pointers into samples_ and the table's slot, so neither may be resized or
 * freed while the window is in use.
 */
#include "plot_dialog.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cstdio>

#include "ui/printing.h"

namespace {

constexpr int kReadBlock = 4096;

const char* const kToneNames[kTonesPerSet] = {"DIAL", "RINGBACK", "BUSY", "HANGUP", "USER"};

// One row ties a menu text to its action's object name and to the mode it sets.
struct ModeItem {
  const char* text;
  unsigned id;
  int mode;
};
const ModeItem kModes[] = {{"&Cadence", ID_PLOT_CADENCE, PLOT_CADENCE},
                           {"&Frequency", ID_PLOT_FREQUENCY, PLOT_FREQUENCY},
                           {"&Both", ID_PLOT_BOTH, PLOT_BOTH},
                           {"&Plot", ID_PLOT_WAVEFORM, PLOT_WAVEFORM}};

}  // namespace

// The plot area: painted with the window's plots, taking the keypad and
// the right mouse button.
class CPlotDlg::Area : public QWidget {
 public:
  Area(CPlotDlg& dlg, QWidget* parent) : QWidget(parent), dlg_(dlg) {
    // Without a focus policy the widget would get no key presses, and paging would not work.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(480, 320);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    DrawPlots(p, rect(), dlg_.mode_, dlg_.data_, false);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Only the keypad's 4 and 6 turn pages; the same digits on the main row go on to QWidget.
    if (event->modifiers() & Qt::KeypadModifier) {
      if (event->key() == Qt::Key_4) return dlg_.TurnPage(-1);
      if (event->key() == Qt::Key_6) return dlg_.TurnPage(+1);
    }
    QWidget::keyPressEvent(event);
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    std::unique_ptr<QMenu> menu = dlg_.BuildMenu();
    menu->exec(event->globalPos());
  }

 private:
  CPlotDlg& dlg_;
};

CPlotDlg::CPlotDlg(AnalysisTable& table, int set, int slot, int mode, QWidget* parent)
    : CDialog(146, parent), table_(table), set_(set), slot_(slot), mode_(mode) {}

void CPlotDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  layout->setContentsMargins(0, 0, 0, 0);
  area_ = Control(kPlotArea, new Area(*this, &w));
  layout->addWidget(area_);
  w.resize(640, 420);
}

// Reads the file as raw 16-bit values in the machine's byte order, a block at a time until fread
// returns 0. An odd byte at the end is dropped: 5 bytes give 2 samples.
void CPlotDlg::ReadSamples() {
  TONE_SLOT& slot = table_.sets[size_t(set_)].slots[slot_];
  samples_.clear();
  std::FILE* file = std::fopen(slot.path, "rb");
  if (file) {
    int16_t block[kReadBlock];
    size_t n = 0;
    while ((n = std::fread(block, sizeof(int16_t), kReadBlock, file)) > 0)
      samples_.insert(samples_.end(), block, block + n);
    std::fclose(file);
  }
  // A recording that cannot be read (or holds nothing) is a file error; the
  // traces kept from the analysis are still shown.
  if (samples_.empty()) slot.status = SLOT_FILE_ERROR;
}

bool CPlotDlg::OnInitDialog() {
  // Must come first: data_.samples points into the vector this fills.
  ReadSamples();
  const TONE_SLOT& slot = table_.sets[size_t(set_)].slots[slot_];
  data_.envelope = ScaledTrace(slot.envelopeTrace, slot.envelopeLength);
  data_.spectrum = ScaledTrace(slot.spectrumTrace, slot.spectrumLength);
  data_.samples = samples_.empty() ? nullptr : samples_.data();
  data_.sampleCount = int32_t(samples_.size());
  data_.sampleMax = LargestValue(data_.samples, data_.sampleCount);
  data_.peaks = slot.peaks;
  data_.page = 0;
  // The last page is the number of whole units in the recording, since a page starts at a unit and
  // not at a multiple of the page width.
  data_.lastPage = data_.sampleCount / kPageUnit;
  Retitle();
  return CDialog::OnInitDialog();
}

void CPlotDlg::Retitle() {
  const char* prefix = mode_ == PLOT_CADENCE     ? "Cadence - "
                       : mode_ == PLOT_FREQUENCY ? "Frequency - "
                       : mode_ == PLOT_WAVEFORM  ? "Plot - "
                                                 : "";
  // Set 0, slot 0 in cadence mode reads "Cadence - CPM Set1 - DIAL"; the mode showing both plots
  // has no prefix.
  SetWindowText(QString("%1CPM Set%2 - %3").arg(prefix).arg(set_ + 1).arg(kToneNames[slot_]));
}

// The caller owns the menu although the window is its parent, as deleting a child takes it off its
// parent's list. It is built afresh for each use, so the grayed item follows the current mode.
std::unique_ptr<QMenu> CPlotDlg::BuildMenu() {
  auto menu = std::make_unique<QMenu>(GetSafeHwnd());
  for (const ModeItem& item : kModes) {
    QAction* a = menu->addAction(item.text);
    a->setObjectName(QString::number(item.id));
    a->setEnabled(item.mode != mode_);
    const int mode = item.mode;
    QObject::connect(a, &QAction::triggered, a, [this, mode] { SetMode(mode); });
  }
  QAction* print = menu->addAction("P&rint");
  print->setObjectName(QString::number(ID_PLOT_PRINT));
  QObject::connect(print, &QAction::triggered, print, [this] { Print(); });
  QAction* close = menu->addAction("C&lose");
  close->setObjectName(QString::number(ID_PLOT_CLOSE));
  QObject::connect(close, &QAction::triggered, close, [this] {
    if (QWidget* w = GetSafeHwnd()) w->close();
  });
  return menu;
}

void CPlotDlg::SetMode(int mode) {
  mode_ = mode;
  Retitle();
  // There is no area until CreateControls has run; the mode is kept and used at the first paint.
  if (area_) area_->update();
}

// Moves the view by one unit, so successive pages overlap. Nothing moves when the recording fits
// in kUnitsPerPage units or the spectrum, which has no time axis, is shown alone. A step below 0
// or past lastPage is ignored.
void CPlotDlg::TurnPage(int step) {
  if (data_.lastPage <= kUnitsPerPage || mode_ == PLOT_FREQUENCY) return;
  const int page = data_.page + step;
  if (page < 0 || page > data_.lastPage) return;
  data_.page = page;
  if (!area_) return;
  // Both: only the envelope, in the upper half, moves.
  if (mode_ == PLOT_BOTH)
    area_->update(QRect(0, 0, area_->width(), area_->height() / 2));
  else
    area_->update();
}

void CPlotDlg::Print() {
  // Draws the current mode and page through the same code as the screen; the last argument selects
  // the paper colours and margins.
  PrintDocument(GetSafeHwnd(), "Profiler", PrintDialogOptions{},
                [this](QPainter& painter, QPrinter&) { DrawPlots(painter, painter.viewport(), mode_, data_, true); });
}
