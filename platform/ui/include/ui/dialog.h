// Dialogs: a template of controls named by identifier, built when the
// dialog first runs; initialisation, the exchange of member values with the
// controls, and OK and Cancel as the original framework ran them.
#pragma once

#include <QDialog>

#include <memory>

#include "ui/data_exchange.h"
#include "ui/wnd.h"
#include "win32/msgbox.h"

class CDialog : public CWnd {
 public:
  explicit CDialog(unsigned templateId, QWidget* parent = nullptr);
  ~CDialog() override;

  // Builds the window when needed, initialises it and runs it modally
  // through the UI services; the result EndDialog gave (IDCANCEL when closed).
  virtual int DoModal();
  void EndDialog(int result);
  // Controls to members (save) or members to controls; false when a value
  // was refused (the message shown, the control focused).
  bool UpdateData(bool saveAndValidate = true);
  unsigned GetTemplateId() const { return templateId_; }
  // The dialog's window, built on first use.
  QDialog* Window();

 protected:
  // The template: creates the controls (named with Control()) inside the window.
  virtual void CreateControls(QDialog& window) = 0;
  virtual bool OnInitDialog();
  virtual void DoDataExchange(CDataExchange* dx) {}
  virtual void OnOK();
  virtual void OnCancel();

 private:
  class Window_;
  unsigned templateId_;
  QWidget* parent_;
  std::unique_ptr<QDialog> window_;
};
