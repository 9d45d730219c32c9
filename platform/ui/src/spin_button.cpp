/*
 * Pairs an up and a down button that step an integer within a range, optionally shown in a buddy
 * edit. A click goes through Step, which starts from GetPos, lets deltaPos_ veto the change,
 * stores the result with SetPos and then reports it to posChanged_.
 */
#include "ui/spin_button.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

CSpinButtonCtrl::CSpinButtonCtrl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  up_ = new QToolButton(this);
  up_->setArrowType(Qt::UpArrow);
  down_ = new QToolButton(this);
  down_->setArrowType(Qt::DownArrow);
  layout->addWidget(up_);
  layout->addWidget(down_);
  QObject::connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
  QObject::connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

CSpinButtonCtrl* CSpinButtonCtrl::Find(const QWidget* window, unsigned id) {
  if (!window) return nullptr;
  for (QWidget* w : window->findChildren<QWidget*>(QString::number(id)))
    if (auto* spin = dynamic_cast<CSpinButtonCtrl*>(w)) return spin;
  return nullptr;
}

void CSpinButtonCtrl::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  // The bounds may come in either order, so they are sorted wherever they are used. The buddy's
  // text is not rewritten here.
  pos_ = std::clamp(pos_, std::min(lower, upper), std::max(lower, upper));
}

int CSpinButtonCtrl::GetPos() const {
  if (buddy_) {
    bool ok = false;
    const int value = buddy_->text().trimmed().toInt(&ok);
    // Typed text counts only if it is a number within the range; otherwise the last stored
    // position stands.
    if (ok && value >= std::min(lower_, upper_) && value <= std::max(lower_, upper_)) return value;
  }
  return pos_;
}

void CSpinButtonCtrl::SetPos(int pos) {
  pos_ = std::clamp(pos, std::min(lower_, upper_), std::max(lower_, upper_));
  if (buddy_) buddy_->setText(QString::number(pos_));
}

void CSpinButtonCtrl::Step(int delta) {
  const int pos = GetPos();
  if (deltaPos_ && !deltaPos_(pos, delta)) return;
  int next = pos + delta;
  const int low = std::min(lower_, upper_), high = std::max(lower_, upper_);
  // With range 0 to 9, stepping up from 9 gives 0 when wrapping and stays at 9 otherwise.
  if (next > high) next = wrap_ ? low : high;
  if (next < low) next = wrap_ ? high : low;
  // At the end of the range nothing changes, so posChanged_ is not called.
  if (next == pos && !wrap_) return;
  SetPos(next);
  if (posChanged_) posChanged_(pos_);
}
