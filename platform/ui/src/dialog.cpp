#include "ui/dialog.h"

#include <QAbstractButton>

#include "ui/ui_services.h"

// The window of a dialog: Escape and the close box are Cancel.
class CDialog::Window_ : public QDialog {
 public:
  Window_(CDialog& owner, QWidget* parent) : QDialog(parent), owner_(owner) {}
  void reject() override { owner_.OnCancel(); }

 private:
  CDialog& owner_;
};

CDialog::CDialog(unsigned templateId, QWidget* parent) : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog() = default;

QDialog* CDialog::Window() {
  if (!window_) {
    window_ = std::make_unique<Window_>(*this, parent_);
    window_->setObjectName(QString::number(templateId_));
    SetWindow(window_.get());
    CreateControls(*window_);
    OnButton(IDOK, [this] { OnOK(); });
    OnButton(IDCANCEL, [this] { OnCancel(); });
  }
  return window_.get();
}

int CDialog::DoModal() {
  QDialog* window = Window();
  window->setResult(IDCANCEL);
  if (!OnInitDialog()) return IDCANCEL;
  FitWindowToCaption(*window);
  return UiServices::Current().RunModal(*window);
}

void CDialog::EndDialog(int result) {
  if (window_) window_->done(result);
}

bool CDialog::UpdateData(bool saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  try {
    DoDataExchange(&dx);
    return true;
  } catch (const DataExchangeFailed&) {
    return false;
  }
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void CDialog::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }
