/*
 * Writes one board's values to all boards and reports write failures for the pages. The store
 * holds a single set of values, and saveForAllBoards only switches the key they are saved under,
 * so the values on screen reach each existing board.
 */
#include "pci_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "win32/msgbox.h"

namespace kl::applet::pci {

int saveForAllBoards(CBoardParameters& store, const std::function<int(CBoardParameters&)>& save) {
  const int board = store.board;
  bool ok = true;
  for (int b = 0; b < kMaxPciBoards; ++b) {
    store.setKey(KEY_ZRPCI_BOARD, b);
    if (!store.keyExists()) continue;  // no such board
    // Save comes first in the expression, so a failure on board 0 does not stop board 1 from being
    // written; the result is still 0.
    ok = save(store) && ok;
  }
  // Without this, later saves would go to the last board tried.
  store.setKey(KEY_ZRPCI_BOARD, board);
  return ok;
}

bool CPciPage::Applied(bool written) {
  if (!written) {
    MessageBoxA(nullptr, kWriteFailedText, nullptr, MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  SetModified(false);
  return CPropertyPage::OnApply();
}

void CPciPage::WireApplyToAll(std::function<int(CBoardParameters&)> save) {
  QWidget* window = GetSafeHwnd();
  auto uncheck = [this] { CheckDlgButton(IDC_APPLY_ALL, 0); };
  for (auto* e : window->findChildren<QLineEdit*>()) QObject::connect(e, &QLineEdit::textEdited, e, uncheck);
  for (auto* c : window->findChildren<QComboBox*>()) QObject::connect(c, &QComboBox::activated, c, uncheck);
  // The box itself is skipped, or its own click would uncheck it.
  for (auto* b : window->findChildren<QAbstractButton*>())
    if (b->objectName() != QString::number(IDC_APPLY_ALL) && b->isCheckable())
      QObject::connect(b, &QAbstractButton::clicked, b, uncheck);
  OnButton(IDC_APPLY_ALL, [this, save = std::move(save)] {
    if (UpdateData(true)) saveForAllBoards(store_, save);
  });
  CheckApplyToAll();
}

}  // namespace kl::applet::pci
