#include "please_wait_dialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Wide enough for the checks' captions and texts ("Verify Settings", "Test
// Channel To Dial From...") and the title bar's buttons beside the caption.
constexpr int kWidthInCharacters = 44;

}  // namespace

void CPleaseWaitDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Please wait");
  auto* layout = new QVBoxLayout(&w);
  // The animation plays from its first frame to its last, over and over.
  auto* animation = Control(kAnimation, new QProgressBar(&w));
  animation->setRange(0, 0);
  animation->setTextVisible(false);
  layout->addWidget(animation);
  layout->addWidget(Control(kTitle, new QLabel(&w)));
  layout->addWidget(Control(kStatus, new QLabel(&w)));
  layout->addWidget(Control(kDetail, new QLabel(&w)));
  layout->addWidget(Control(kAbort, new QPushButton("Abort", &w)));
  OnButton(kAbort, [this] {
    // The checks run to their end; the window only tells the user so.
    SetTitle("Abort current action!");
    SetStatus("Please wait ...");
  });
}

void CPleaseWaitDlg::Create() {
  QDialog* w = Window();
  w->setModal(false);
  w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  SetTitle("");
  SetStatus("");
  SetDetail("");
  w->setMinimumWidth(QFontMetrics(w->font()).averageCharWidth() * kWidthInCharacters);
  w->adjustSize();
  // Centred over the parent's window (a page's parent is a child widget,
  // whose geometry is not on the screen), else on the screen.
  QWidget* parent = w->parentWidget() ? w->parentWidget()->window() : nullptr;
  const QRect over = parent && parent->isVisible() ? parent->frameGeometry() : w->screen()->availableGeometry();
  w->move(over.center() - w->rect().center());
  w->show();
}

void CPleaseWaitDlg::Destroy() {
  if (QDialog* w = qobject_cast<QDialog*>(GetSafeHwnd())) w->hide();
}
