// Starts digit collection on the current channel, ended by time, digit
// count, inter-digit time or an end digit (dialog 137).
#pragma once

#include <QString>

#include "kldspdll/kldspdll.h"
#include "ui/dialog.h"

class ChannelRows;
class DigitBuffer;

class CGetDigitsDlg : public CDialog {
 public:
  // The collection's control block, kept from one collection to the next, and
  // the buffer it fills.
  CGetDigitsDlg(ChannelRows& rows, KL_IO_CONTROL& control, DigitBuffer& buffer, QWidget* parent = nullptr);

  int m_endDigitIndex = 17;  // 17: none
  static constexpr char m_digitChars[18] = "1234567890*#ABCD@";
  int m_interDigitTime = 0;
  int m_maxDigits = 0;
  int m_maxTime = 0;
  QString m_endDigitText;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
  KL_IO_CONTROL& control_;
  DigitBuffer& buffer_;
};
