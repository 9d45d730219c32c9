// The modeless "please wait" window the channel checks show while they work:
// a running animation, a title, a status and a detail line the caller sets.
#pragma once

#include <QString>

#include "ui/dialog.h"

class CPleaseWaitDlg : public CDialog {
 public:
  explicit CPleaseWaitDlg(QWidget* parent) : CDialog(143, parent) {}
  // Shows the window centred and topmost with its animation running and its texts empty.
  void Create();
  void Destroy();
  void SetTitle(const QString& text) { SetDlgItemText(kTitle, text); }
  void SetStatus(const QString& text) { SetDlgItemText(kStatus, text); }
  void SetDetail(const QString& text) { SetDlgItemText(kDetail, text); }

  static constexpr unsigned kAnimation = 1009;
  static constexpr unsigned kAbort = 1010;
  static constexpr unsigned kTitle = 1119;
  static constexpr unsigned kStatus = 1112;
  static constexpr unsigned kDetail = 1107;

 protected:
  void CreateControls(QDialog& window) override;
};
