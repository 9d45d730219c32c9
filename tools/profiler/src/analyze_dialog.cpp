/*
 * Shows the analysis results of the selected sets in two lists and opens plots from a context
 * menu. CreateControls lays out only empty places; OnInitDialog puts the lists in them, fills them
 * from the table and then gives the warnings. FillList checks the data file cell of each slot
 * whose file exists, and BuildContextMenu later reads that check to decide whether a plot can be
 * opened. The chosen set and slot pass through m_plotSet and m_plotSlot to the openPlot callback.
 */
#include "analyze_dialog.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "analyzer/tone_analysis.h"
#include "left_out_tones.h"
#include "ui/ui_services.h"
#include "win32/fileapi.h"
#include "win32/msgbox.h"

namespace {

constexpr unsigned kSet1Placeholder = 1065;
constexpr unsigned kSet2Placeholder = 1067;
constexpr unsigned kSet1List = 61207;
constexpr unsigned kSet2List = 61204;
constexpr int kDataFileCell = 1;
// Check-box cells drawn flat and inactive.
constexpr int kFlatInactiveCheck = 0x4000 | 0x0100;
constexpr int kHangupSlot = 3;

const char* const kColumns[] = {"Type", "Data File", "Freq1", "Freq2", "Freq3", "HI1",
                                "LO1",  "HI2",       "LO2",   "HI3",   "LO3"};
const char* const kRowLabels[] = {"DIAL", "RING", "BUSY", "HANG", "USER"};

// Sends the right mouse button's context menu to the dialog.
class ContextMenuFilter : public QObject {
 public:
  explicit ContextMenuFilter(std::function<void(const QPoint&)> show) : show_(std::move(show)) {}
  // Returning true consumes the menu event, so the dialog does not handle it a second time; other
  // events pass through.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::ContextMenu) return false;
    show_(static_cast<QContextMenuEvent*>(event)->globalPos());
    return true;
  }

 private:
  std::function<void(const QPoint&)> show_;
};

// One nonzero peak frequency or one nonzero cadence mean is enough to count as a signal.
bool SlotIsSilent(const TONE_SLOT& slot) {
  for (const FREQ_PEAK& p : slot.peaks)
    if (p.frequency != 0) return false;
  for (const CADENCE_ELEMENT& e : slot.pattern)
    if (e.mean != 0) return false;
  return true;
}

}  // namespace

CAnalyzeDlg::CAnalyzeDlg(AnalysisTable& table, QWidget* parent) : CDialog(144, parent), table_(table) {}

void CAnalyzeDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Analyze");
  auto* layout = new QVBoxLayout(&w);
  for (unsigned id : {kSet1Placeholder, kSet2Placeholder}) {
    layout->addWidget(new QLabel(id == kSet1Placeholder ? "CPM Set1" : "CPM Set2", &w));
    auto* placeholder = Control(id, new QWidget(&w));
    placeholder->setMinimumSize(11 * 60 + 4, 130);
    layout->addWidget(placeholder);
  }
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = Control(IDOK, new QPushButton("OK", &w));
  ok->setDefault(true);
  row->addWidget(ok);
  row->addWidget(Control(IDCANCEL, new QPushButton("Cancel", &w)));
  layout->addLayout(row);
  auto* filter = new ContextMenuFilter([this](const QPoint& at) {
    std::unique_ptr<QMenu> menu = BuildContextMenu(at);
    // The menu is destroyed after exec returns, by which time the chosen action's handler has run.
    if (menu) menu->exec(at);
  });
  filter->setParent(&w);
  w.installEventFilter(filter);
}

void CAnalyzeDlg::CreateList(profiler::CKLListView& list, unsigned placeholder, unsigned id) {
  QWidget* at = GetDlgItem(placeholder);
  // A second call leaves an existing list alone, so its columns and rows are not added twice.
  if (!at || list.GetSafeHwnd()) return;
  list.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT::From(QRect(QPoint(0, 0), at->size())), at, id);
  for (int c = 0; c < 11; ++c) list.InsertColumn(c, kColumns[c], LVCFMT_LEFT, 60);
  list.m_columnCount = 11;
  // The list fills its place, which holds the header and every row.
  if (auto* view = qobject_cast<QTreeView*>(list.GetSafeHwnd())) {
    auto* fill = new QVBoxLayout(at);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(view);
  }
  if (QWidget* w = list.GetSafeHwnd()) {
    // With this policy Qt leaves the context menu event to the parent, so it climbs from the list
    // and its children to the dialog, where the filter catches it.
    w->setContextMenuPolicy(Qt::NoContextMenu);
    for (QWidget* child : w->findChildren<QWidget*>()) child->setContextMenuPolicy(Qt::NoContextMenu);
  }
  for (const char* label : kRowLabels) {
    auto* row = new CKLListRow;
    row->AddCell(label);
    row->AddCheckCell("", kFlatInactiveCheck, 0);
    for (int c = 2; c < 11; ++c) row->AddCell("");
    list.AddRow(row);
  }
  if (auto* view = qobject_cast<QTreeView*>(list.GetSafeHwnd())) {
    const int rows = view->model()->rowCount();
    // The height is the header, the rows and both frame edges: a header of 25, five rows of 22 and
    // a frame of 1 give 25 + 110 + 2 = 137, which replaces the minimum of 130. A smaller sum
    // leaves 130 in force.
    const int height = view->header()->sizeHint().height() + rows * view->sizeHintForRow(0) + 2 * view->frameWidth();
    at->setMinimumHeight(std::max(at->minimumHeight(), height));
    view->scrollToTop();
  }
}

void CAnalyzeDlg::FillList(profiler::CKLListView& list, const CPM_SET& set) {
  for (int j = 0; j < kTonesPerSet && j < list.GetItemCount(); ++j) {
    const TONE_SLOT& slot = set.slots[j];
    // A slot without a file keeps its blank, unchecked row, which also keeps its plot commands
    // gray.
    if (!kl::tone::fileExists(slot.path)) continue;
    auto* row = reinterpret_cast<CKLListRow*>(list.GetItemData(j));
    if (!row) continue;
    row->CheckCell(kDataFileCell);
    // The three peaks fill cells 2 to 4, and the cadence means follow from cell 5, the HI1 column.
    for (int p = 0; p < 3; ++p) row->SetCellText(2 + p, QString::asprintf("%d", int(slot.peaks[p].frequency)));
    // A recording read without its cadence shows no times: zeros would read
    // as a steady tone.
    const bool cadenceFound = slot.status == SLOT_OK;
    for (int e = 0; e < TONE_PATTERN_ELEMENTS; ++e)
      row->SetCellText(5 + e, cadenceFound ? QString::asprintf("%d", int(slot.pattern[e].mean)) : QString("-"));
  }
  list.Invalidate(true);
}

void WarnOfSilentHangup(AnalysisTable& table, int s) {
  // The slot is judged by its results alone, so a recording that could not be read and left only
  // zeros counts as silent too; the file test below covers a slot whose file does not exist.
  TONE_SLOT& hangup = table.sets[size_t(s)].slots[kHangupSlot];
  if (!SlotIsSilent(hangup)) return;
  const QByteArray caption = QString("Warning for CPM Set %1").arg(s + 1).toLocal8Bit();
  MessageBoxA(nullptr, "No Signal For Hangup Tone", caption.constData(), MB_OKCANCEL | MB_ICONWARNING);
  if (kl::tone::fileExists(hangup.path)) DeleteFileA(hangup.path);
}

bool CAnalyzeDlg::OnInitDialog() {
  CreateList(m_set1, kSet1Placeholder, kSet1List);
  CreateList(m_set2, kSet2Placeholder, kSet2List);
  ToneChoice recorded{};
  for (int s = 0; s < kCpmSets; ++s) {
    if (table_.sets[size_t(s)].selected != 1) continue;
    FillList(s == 0 ? m_set1 : m_set2, table_.sets[size_t(s)]);
    // Each tone gets one bit per selected set: set 1 gives 1, set 2 gives 2, and both give 3.
    for (int& sets : recorded) sets |= 1 << s;
  }
  // This runs after both lists are filled, because the check may delete a file and FillList skips
  // a slot whose file is gone.
  for (int s = 0; s < kCpmSets; ++s)
    if (table_.sets[size_t(s)].selected == 1) WarnOfSilentHangup(table_, s);
  const QStringList unusable = LeftOutTones(table_, recorded);
  if (!unusable.isEmpty())
    AfxMessageBox("These recordings give no tone for the profile:\n" + unusable.join("\n"), MB_OK | MB_ICONWARNING);
  return CDialog::OnInitDialog();
}

// The pointer only decides which list is meant; the plot is for that list's selected row, even
// when the click was on another row.
std::unique_ptr<QMenu> CAnalyzeDlg::BuildContextMenu(const QPoint& global) {
  profiler::CKLListView* list = nullptr;
  int set = 0;
  for (profiler::CKLListView* candidate : {&m_set1, &m_set2}) {
    QWidget* w = candidate->GetSafeHwnd();
    if (w && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(global)) {
      list = candidate;
      set = candidate == &m_set1 ? 0 : 1;
      break;
    }
  }
  if (!list) return nullptr;
  auto menu = std::make_unique<QMenu>(GetSafeHwnd());
  const struct {
    const char* text;
    unsigned id;
    int mode;
  } items[] = {{"&Cadence", ID_PLOT_CADENCE, 1},
               {"&Frequency", ID_PLOT_FREQUENCY, 2},
               {"&Both", ID_PLOT_BOTH, 3},
               {"&Plot", ID_PLOT_WAVEFORM, 4}};
  const int selected = list->GetSelectedItem();
  auto* row = selected >= 0 ? reinterpret_cast<CKLListRow*>(list->GetItemData(selected)) : nullptr;
  const bool usable = row && row->IsCellChecked(kDataFileCell);
  // The plot target changes only for a usable row, so opening a grayed menu leaves the previous
  // target in place.
  if (usable) {
    m_plotSet = set;
    m_plotSlot = selected;
  }
  for (const auto& item : items) {
    QAction* a = menu->addAction(item.text);
    a->setObjectName(QString::number(item.id));
    a->setEnabled(usable);
    // The mode is copied for the handler because the menu outlives the local items array.
    const int mode = item.mode;
    QObject::connect(a, &QAction::triggered, a, [this, mode] {
      if (openPlot) openPlot(m_plotSet, m_plotSlot, mode);
    });
  }
  return menu;
}
