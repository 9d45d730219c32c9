// The About dialog: the family the profiler runs for and its version.
#pragma once

#include "ui/dialog.h"

class CAboutDlg : public CDialog {
 public:
  CAboutDlg(bool pci, QWidget* parent) : CDialog(100, parent), pci_(pci) {}

 protected:
  void CreateControls(QDialog& window) override;

 private:
  bool pci_;
};
