// Composes a route between two ports and shows the codes it carries (dialog 146).
#pragma once

#include <array>

#include "ui/dialog.h"

class CPortRouteDlg : public CDialog {
 public:
  explicit CPortRouteDlg(QWidget* parent = nullptr);

  // The kept choices as list positions, -1 for none: source and
  // destination port, mode, direction.
  std::array<int, 4> m_choices{0, 0, 0, 0};
  int m_sourceIndex = 1;
  int m_destinationIndex = 2;

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  void ShowChoices();
};
