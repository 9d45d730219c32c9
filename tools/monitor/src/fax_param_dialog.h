// The current channel's fax station identifiers: the local one read and
// set, the remote one read (dialog 144).
#pragma once

#include <QString>

#include <cstdint>

#include "ui/dialog.h"

class ChannelRows;

class CFaxParamDlg : public CDialog {
 public:
  explicit CFaxParamDlg(ChannelRows& rows, QWidget* parent = nullptr);

  QString m_value;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  // The chosen parameter's request code: 16 local, 17 remote.
  uint16_t ChosenParam() const;
  void ReadParam();

  ChannelRows& rows_;
};
