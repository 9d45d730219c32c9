// The System Info dialog: the versions of the driver and of the board API
// library, and the boards of the system with their firmware, OEM text and
// channels.
#pragma once

#include "listview/kl_check_list_view.h"
#include "ui/dialog.h"

class CSystemInfoDlg : public CDialog {
 public:
  explicit CSystemInfoDlg(QWidget* parent) : CDialog(142, parent) {}
  profiler::CKLListView m_boards;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
};

// "%d.%02d.%02d.%02d" of a file's version, or "Not Found" without one.
QString FileVersionText(const QString& fileName);
