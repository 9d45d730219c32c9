// The profiler's small dialogs: System Info, About and Operation Options.
#pragma once

#include "listview/kl_check_list_view.h"
#include "ui/dialog.h"

class CProfilerApp;

// The boards of the system with their firmware, OEM text and channels.
class CSystemInfoDlg : public CDialog {
 public:
  explicit CSystemInfoDlg(QWidget* parent) : CDialog(142, parent) {}
  profiler::CKLListView m_boards;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg(bool pci, QWidget* parent) : CDialog(100, parent), pci_(pci) {}

 protected:
  void CreateControls(QDialog& window) override;

 private:
  bool pci_;
};

// The choice between the automatic and the manual wizard at start-up.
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

// "%d.%02d.%02d.%02d" of a file's version, or "Not Found" without one.
QString FileVersionText(const QString& fileName);
