/*
 * Builds the main window and divides its client area among three panes that belong to the caller.
 * The frame creates the view, whose constructor creates the panes' windows with a first layout;
 * each later resize event places them again in OnSize. The view holds the panes by reference, so
 * they must outlive it. OnInitialUpdate looks up the frame through window(), so it has to run once
 * the view sits inside its frame.
 */
#include "main_frame.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>

#include "command_target.h"
#include "event_log.h"
#include "event_texts.h"
#include "kldspdll/kldspdll.h"
#include "listview/kl_list_view.h"
#include "main_menu.h"

namespace {

constexpr unsigned kStatusPaneId = 61447;
constexpr unsigned kChannelListId = 61450;
constexpr unsigned kStatusBarId = 59393;
const char* const kFrameTitle = "Orvanta Chanscope Development Interface";
constexpr uint32_t kAllLineEvents = 127;
constexpr int kValueMargins = 24;  // around the status value and the pane's frame

// Creates a list inside a captioned pane of the view.
CaptionedPane* CreateListPane(CKLListBase& list, QWidget* view, const QRect& at, unsigned id, const QString& caption) {
  // The view is the pane's Qt parent and deletes it, so the returned pointer is not the caller's
  // to delete.
  auto* pane = new CaptionedPane(view);
  pane->setObjectName(QString::number(id) + "-pane");
  pane->SetCaption(caption);
  pane->setGeometry(at);
  // The list is a child of the pane, so its rectangle starts at 0,0 and takes only the size from
  // `at`.
  list.Create(WS_CHILD | WS_VISIBLE, RECT::From(QRect(QPoint(0, 0), at.size())), pane, id);
  if (QWidget* w = list.GetSafeHwnd()) pane->SetContent(w);
  pane->show();
  return pane;
}

}  // namespace

CChanscopeView::CChanscopeView(const ChanscopePanes& panes, QWidget* parent) : QWidget(parent), panes_(panes) {
  OnCreate();
}

void CChanscopeView::OnCreate() {
  const QRect client = rect();
  const int W = client.width(), H = client.height(), B = client.top() + H;
  // The lower panes get three fifths of the height and the channel list the rest: with H = 500
  // they are 300 high and start at 200.
  const int h2 = 3 * H / 5;
  const int w = W / 2 + W / 4;
  panes_.eventView.Create(this, 0, B - h2, w, h2);
  panes_.eventView.Move(0, B - h2, w + 600, h2);

  CStatusListCtrl& status = panes_.statusPane;
  status.InsertColumn(0, "Item", LVCFMT_LEFT, 125);
  status.InsertColumn(1, "Status", LVCFMT_LEFT, 600);
  status.m_columnCount = 2;
  statusPane_ = CreateListPane(status, this, QRect(QPoint(w, B - h2), QPoint(client.right(), B)), kStatusPaneId,
                               "Channel Status");

  CKLListView& channels = panes_.channelList;
  const char* headings[] = {"Channel ", "Status", "Conference ", "Event", "Event Description"};
  const int widths[] = {90, 100, 80, 180, 600};
  for (int c = 0; c < 5; ++c) channels.InsertColumn(c, headings[c], LVCFMT_CENTER, widths[c]);
  channels.m_columnCount = 5;
  channelPane_ = CreateListPane(channels, this, QRect(QPoint(0, 0), QPoint(client.right(), B - h2)), kChannelListId,
                                "Channel View");
}

// The status pane's width for its names and the line events' names whole
// (the monitor enables all seven).
int CChanscopeView::StatusPaneNeed() const {
  const CStatusListCtrl& status = panes_.statusPane;
  QWidget* list = status.GetSafeHwnd();
  // Without a list window the need is 0, which leaves OnSize with the whole width as room and so
  // with its two-thirds split.
  if (!list) return 0;
  // Measured in the list's own font, so the result follows a font change at the next resize.
  const int names = QFontMetrics(status.GetFont()).horizontalAdvance(LineStatusText(kAllLineEvents));
  return status.GetColumnWidth(0) + names + kValueMargins + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

void CChanscopeView::OnSize() {
  const QRect client = rect();
  const int W = client.width(), H = client.height(), B = client.top() + H;
  const int h2 = 3 * H / 5;
  // Two thirds for the Event View; less where that leaves the status pane
  // its texts whole and the Event View two fifths at least.
  int x = W / 2 + (W / 2) / 3;
  // With W = 1200, x starts at 800. A need of 500 leaves room for 700, which is below 800 and at
  // least 480, so x becomes 700. A need of 800 leaves 400, less than two fifths, and x stays at
  // 800.
  const int room = W - StatusPaneNeed();
  if (room < x && room >= 2 * W / 5) x = room;
  panes_.eventView.Move(0, B - h2, x, h2);
  if (statusPane_) {
    statusPane_->setGeometry(x, B - h2, W - x, h2);
    statusPane_->update();
  }
  if (channelPane_) {
    channelPane_->setGeometry(0, 0, W, B - h2);
    channelPane_->update();
  }
}

void CChanscopeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  OnSize();
}

int CChanscopeView::OnInitialUpdate() {
  // Starts at 0 so that the title and the result are defined even if the call leaves the value
  // alone.
  int32_t busType = 0;
  KLGetBusType(&busType);
  if (auto* frame = dynamic_cast<CMainFrame*>(window()))
    frame->SetDocumentTitle(busType == 1 ? "KLDSP For ISA" : "KLDSP For PCI");
  return busType;
}

CMainFrame::CMainFrame(const ChanscopePanes& panes, CommandTarget& commands)
    : view_(nullptr), message_(new QLabel(" ")) {
  setWindowTitle(kFrameTitle);
  setObjectName("MainFrame");
  view_ = new CChanscopeView(panes, this);
  setCentralWidget(view_);
  QStatusBar* bar = statusBar();
  bar->setObjectName(QString::number(kStatusBarId));
  bar->addWidget(message_, 1);
  for (const char* indicator : {"CAP", "NUM", "SCRL"}) bar->addPermanentWidget(new QLabel(indicator));
  BuildMainMenu(*this, commands);
  // Installed on the application, the filter sees keys before the widget with the focus does. The
  // frame is its parent and deletes it, and Qt then drops it from the application.
  qApp->installEventFilter(new AcceleratorFilter(*this, commands));
}

void CMainFrame::SetDocumentTitle(const QString& title) { setWindowTitle(title + " - " + kFrameTitle); }

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The callback may be unset, and calling an empty std::function would throw. It runs ahead of
  // the base handler, while the window and its panes still exist.
  if (onClose) onClose();
  QMainWindow::closeEvent(event);
}
