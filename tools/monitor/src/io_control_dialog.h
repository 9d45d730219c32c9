// The play or record control block of a media mode, field by field: its
// limits, start control, digit mask and end digit (dialog 105).
#pragma once

#include <QString>

#include "kldspdll/kldspdll.h"
#include "ui/dialog.h"

class MediaDefaults;

class CIoControlDlg : public CDialog {
 public:
  explicit CIoControlDlg(MediaDefaults& media, QWidget* parent = nullptr);
  void SetMode(int mode) { m_mode = mode; }

  int m_mode = 0;
  QString m_caption = "IO_CONTROL";
  int m_endDigitIndex = -1;  // -1 none, else a position in m_digitChars
  static constexpr char m_digitChars[18] = "1234567890*#ABCD@";
  KL_IO_CONTROL m_io{};  // the block's values as the controls show them

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  bool RecordMode() const;
  KL_IO_CONTROL& Block();

  MediaDefaults& media_;
  int endDigitPosition_ = 17;
};
