// Property sheets and wizards. A page's window is built and initialised on
// its first activation; leaving a page validates it; OK and Apply apply
// every page activated so far; Apply is offered while a page is modified. A
// wizard moves with Back and Next, each page deciding where it goes, and
// ends with Finish.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "ui/dialog.h"

class CPropertySheet;

// Sheet and wizard button identifiers, and PressButton's buttons.
enum : unsigned { ID_APPLY_NOW = 0x3021, ID_WIZBACK = 0x3023, ID_WIZNEXT = 0x3024, ID_WIZFINISH = 0x3025 };
enum : int { PSBTN_BACK = 0, PSBTN_NEXT = 1, PSBTN_FINISH = 2, PSBTN_OK = 3, PSBTN_APPLYNOW = 4, PSBTN_CANCEL = 5 };
// SetWizardButtons flags.
enum : unsigned { PSWIZB_BACK = 0x1, PSWIZB_NEXT = 0x2, PSWIZB_FINISH = 0x4, PSWIZB_DISABLEDFINISH = 0x8 };

class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(unsigned templateId, const QString& caption = {});

  const QString& GetCaption() const { return caption_; }
  void SetModified(bool changed = true);
  bool IsModified() const { return modified_; }
  bool WasActivated() const { return activated_; }
  CPropertySheet* GetParentSheet() const { return sheet_; }
  // Marks the page modified whenever one of its edits, check boxes, radio
  // buttons or combo boxes changes.
  void ModifiedOnEveryChange();

  // Becoming the active page: controls reloaded from the members on every
  // activation after the first; false keeps the page from showing.
  virtual bool OnSetActive();
  // Leaving the page: false keeps it active.
  virtual bool OnKillActive();
  // Applying the sheet's changes: false keeps the sheet open at this page.
  virtual bool OnApply();
  // Next and Back: 0 goes on, -1 stays, another value names the page to go to.
  virtual int OnWizardNext() { return 0; }
  virtual int OnWizardBack() { return 0; }
  // Finish: false keeps the wizard open.
  virtual bool OnWizardFinish() { return true; }
  // Cancel of the sheet.
  virtual void OnReset() {}

 protected:
  // A page's OK and Cancel are the sheet's: applied and reset, never ending a dialog.
  void OnOK() override {}
  void OnCancel() override {}

 private:
  friend class CPropertySheet;
  QString caption_;
  CPropertySheet* sheet_ = nullptr;
  bool activated_ = false;
  bool firstSetActive_ = true;
  bool modified_ = false;
};

class CPropertySheet : public CWnd {
 public:
  explicit CPropertySheet(const QString& caption, QWidget* parent = nullptr, int selectPage = 0);
  ~CPropertySheet() override;

  // Pages are the caller's; they must outlive the sheet's window.
  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return int(pages_.size()); }
  CPropertyPage* GetPage(int index) const;
  int GetActiveIndex() const { return active_; }
  CPropertyPage* GetActivePage() const { return GetPage(active_); }
  void SetWizardMode() { wizard_ = true; }
  bool IsWizard() const { return wizard_; }
  void SetWizardButtons(unsigned flags);
  // Finish shows with this text and is enabled; Back and Next hide.
  void SetFinishText(const QString& text);
  // Acts as if the button were clicked.
  bool PressButton(int button);
  // IDOK, IDCANCEL, or ID_WIZFINISH for a finished wizard.
  virtual int DoModal();
  void EndDialog(int result);
  QDialog* Window();

 protected:
  virtual bool OnInitDialog() { return true; }

 private:
  friend class CPropertyPage;
  class Window_;
  void PageModified();
  bool Activate(int index);
  // Puts the page's window into the sheet (once).
  void Stack(CPropertyPage& page);
  bool ApplyAll();
  void Move(int step);
  void Finish();
  void Cancel();

  QString caption_;
  QWidget* parent_;
  int selectPage_;
  bool wizard_ = false;
  int active_ = -1;
  std::vector<CPropertyPage*> pages_;
  std::unique_ptr<QDialog> window_;
  class Parts;
  std::unique_ptr<Parts> parts_;
};
