#include "please_wait_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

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
  w->show();
  if (QWidget* parent = w->parentWidget()) w->move(parent->geometry().center() - w->rect().center());
}

void CPleaseWaitDlg::Destroy() {
  if (QDialog* w = qobject_cast<QDialog*>(GetSafeHwnd())) w->hide();
}
