/*
 * Builds labelled edits, spins and button rows under numeric ids, so that later code can find a
 * control by its id instead of keeping a pointer. The widgets are children of the window passed
 * in, which deletes them with itself.
 */
#include "page_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/wnd.h"
#include "win32/msgbox.h"

namespace {

// An edit's frame and margins beside its text.
constexpr int kEditMargins = 16;

}  // namespace

CSpinButtonCtrl* AddSpinEdit(QWidget& window, QGridLayout* grid, int row, const QString& label, unsigned editId,
                             unsigned spinId, int lower, int upper) {
  auto* edit = Control(editId, new QLineEdit(&window));
  // Room for the longest value (five digits), its arrows beside it.
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance("00000") + kEditMargins);
  auto* spin = Control(spinId, new CSpinButtonCtrl(&window));
  // Ties the edit to the spin; SetChannelRange relies on this to reach the edit through GetBuddy.
  spin->SetBuddy(edit);
  spin->SetRange(lower, upper);
  auto* box = new QHBoxLayout;
  box->addWidget(edit);
  box->addWidget(spin);
  box->addStretch();
  grid->addWidget(new QLabel(label, &window), row, 0);
  grid->addLayout(box, row, 1);
  return spin;
}

QLineEdit* AddEdit(QWidget& window, QGridLayout* grid, int row, const QString& label, unsigned editId) {
  grid->addWidget(new QLabel(label, &window), row, 0);
  auto* edit = Control(editId, new QLineEdit(&window));
  grid->addWidget(edit, row, 1);
  return edit;
}

// Does nothing if the window has no such spin. A count of 8 gives the range 1 to 8; zero or less
// would leave an empty range, so both controls are disabled instead.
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

// A leftId of 0 means no left button. The stretch takes up the spare width and so pushes OK and
// Cancel to the right.
void AddButtonRow(QDialog& window, QBoxLayout* layout, bool cancel, unsigned leftId, const QString& leftText) {
  auto* row = new QHBoxLayout;
  if (leftId) row->addWidget(Control(leftId, new QPushButton(leftText, &window)));
  row->addStretch(1);
  auto* ok = Control(IDOK, new QPushButton("OK", &window));
  ok->setDefault(true);
  row->addWidget(ok);
  if (cancel) row->addWidget(Control(IDCANCEL, new QPushButton("Cancel", &window)));
  layout->addLayout(row);
}
