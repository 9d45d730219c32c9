// Profiling a recorded call-progress tone: the choice of the recording and
// of the tone it holds, which opens the measured record (dialog 150).
#pragma once

#include <QString>

#include "ui/dialog.h"

class CProfileVoxDlg : public CDialog {
 public:
  // The bus type: 0 PCI, 1 ISA.
  explicit CProfileVoxDlg(int busType, QWidget* parent = nullptr);

  QString m_fileName;
  int m_toneSlot = 0;  // 0 dial, 1 ringback, 2 busy, 3 hang-up

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void Browse();
  void ProfileFile();

  int busType_;
};
