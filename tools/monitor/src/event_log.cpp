/*
 * Shows event lines under a caption, newest first, and trims the list as it grows. Create must
 * come first: until then the other methods leave the window alone. lines_ follows the rows in the
 * list, while total_ counts every line added and is not reset by Clear.
 */
#include "event_log.h"

#include <QVBoxLayout>

namespace {
constexpr int kMaxLine = 255;
constexpr int kTrimAt = 200;
constexpr int kKeep = 100;
}  // namespace

CaptionedPane::CaptionedPane(QWidget* parent) : QWidget(parent), caption_(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  caption_->setAutoFillBackground(true);
  caption_->setBackgroundRole(QPalette::Highlight);
  caption_->setForegroundRole(QPalette::HighlightedText);
  caption_->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(caption_);
}

void CaptionedPane::SetContent(QWidget* content) {
  content->setParent(this);
  // Stretch 1 gives the content all the height the caption leaves.
  static_cast<QVBoxLayout*>(layout())->addWidget(content, 1);
  // Qt hides a widget that gets a new parent, so it has to be shown again.
  content->show();
}

bool EventLog::Create(QWidget* parent, int x, int y, int width, int height) {
  pane_ = new CaptionedPane(parent);
  pane_->setObjectName("EventView");
  list_ = new QListWidget(pane_);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  pane_->SetContent(list_);
  pane_->SetCaption("Event View");
  pane_->setGeometry(x + 200, y, width + 200, height);
  pane_->show();
  return true;
}

void EventLog::AddLine(const QString& text) {
  if (!pane_ || !list_) return;
  list_->insertItem(0, text.left(kMaxLine));
  ++lines_;
  ++total_;
  if (lines_ >= kTrimAt) {
    while (list_->count() > kKeep) delete list_->takeItem(kKeep);
    lines_ = list_->count();
  }
}

void EventLog::Move(int x, int y, int width, int height) {
  if (pane_ && list_) pane_->setGeometry(x, y, width, height);
}

void EventLog::Clear() {
  if (list_) list_->clear();
  lines_ = 0;
}

void EventLog::SetTitle(const QString& text) {
  if (!pane_) return;
  pane_->SetCaption(text);
  pane_->update();
}

void EventLog::Update() {
  if (list_) list_->update();
}
