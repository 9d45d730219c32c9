// The current channel's fax transfer status values, one attribute at a time
// (dialog 145).
#pragma once

#include <QString>

#include <cstdint>

#include "ui/dialog.h"

class ChannelRows;

// How the dialog shows a value of one of its requests.
QString FaxStatusText(int request, uint16_t value);

class CFaxStatusDlg : public CDialog {
 public:
  explicit CFaxStatusDlg(ChannelRows& rows, QWidget* parent = nullptr);

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  void Select(int row);

  ChannelRows& rows_;
};
