// Operation Options: the choice between the automatic and the manual wizard
// at start-up.
#pragma once

#include "ui/dialog.h"

class CProfilerApp;

class COperationOptionsDlg : public CDialog {
 public:
  COperationOptionsDlg(CProfilerApp& app, QWidget* parent) : CDialog(140, parent), app_(app) {}
  int m_choice = 101;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  CProfilerApp& app_;
};
