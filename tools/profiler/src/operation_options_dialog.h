// Operation Options: the choice between the automatic and the manual wizard
// at start-up.
#pragma once

#include "ui/dialog.h"

class BoardState;
struct SettingsBook;

class COperationOptionsDlg : public CDialog {
 public:
  COperationOptionsDlg(SettingsBook& book, const BoardState& board, QWidget* parent)
      : CDialog(140, parent), book_(book), board_(board) {}
  int m_choice = 101;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  SettingsBook& book_;
  const BoardState& board_;
};
