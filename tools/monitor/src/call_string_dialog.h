// Dials a string on the current channel, with call-progress analysis (Call
// String) or without (Dial String) (dialog 113).
#pragma once

#include <QString>

#include "ui/dialog.h"

class ChannelRows;

class CCallStringDlg : public CDialog {
 public:
  // The last string dialled pre-fills the dialog; a string sent is kept there.
  CCallStringDlg(ChannelRows& rows, QString& lastString, QWidget* parent = nullptr);
  // 10012 call (caption "Call String "), 10013 dial ("Dial String ").
  void SetMode(int mode);

  QString m_caption = "Call  String";
  int m_mode = 0;
  QString m_string;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
  QString& lastString_;
};
