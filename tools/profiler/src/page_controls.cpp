#include "page_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "ui/wnd.h"

CSpinButtonCtrl* AddSpinEdit(QWidget& window, QGridLayout* grid, int row, const QString& label, unsigned editId,
                             unsigned spinId, int lower, int upper) {
  auto* edit = Control(editId, new QLineEdit(&window));
  auto* spin = Control(spinId, new CSpinButtonCtrl(&window));
  spin->SetBuddy(edit);
  spin->SetRange(lower, upper);
  auto* box = new QHBoxLayout;
  box->addWidget(edit);
  box->addWidget(spin);
  grid->addWidget(new QLabel(label, &window), row, 0);
  grid->addLayout(box, row, 1);
  return spin;
}

void SetChannelRange(QWidget* window, unsigned spinId, int channelCount) {
  CSpinButtonCtrl* spin = CSpinButtonCtrl::Find(window, spinId);
  if (!spin) return;
  if (channelCount > 0) {
    spin->SetRange(1, channelCount);
    return;
  }
  spin->setEnabled(false);
  if (QLineEdit* edit = spin->GetBuddy()) edit->setEnabled(false);
}
