/*
 * Runs a set of the caller's pages in one dialog, either as tabs with OK, Cancel and Apply or as a
 * wizard with Back, Next and Finish. DoModal builds the window, stacks the pages and hands the
 * dialog to UiServices. Tab changes, wizard moves and a refused apply all go through Activate,
 * which asks the old page to let go, initialises the new one on its first visit and records it in
 * active_. Edits travel the other way, from SetModified to the state of Apply. The pages must
 * outlive the sheet, because its destructor still reaches into them.
 */
#include "ui/property_sheet.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "ui/ui_services.h"

CPropertyPage::CPropertyPage(unsigned templateId, const QString& caption) : CDialog(templateId), caption_(caption) {}

void CPropertyPage::SetModified(bool changed) {
  modified_ = changed;
  if (sheet_) sheet_->PageModified();
}

// Connects only the controls that exist at the time of the call, so the page's window and its
// controls must be created first; without a window nothing is connected.
void CPropertyPage::ModifiedOnEveryChange() {
  QWidget* window = GetSafeHwnd();
  if (!window) return;
  auto mark = [this] { SetModified(true); };
  // textEdited reports typing but not setText, so filling these fields from the members does not
  // mark the page.
  for (auto* e : window->findChildren<QLineEdit*>()) QObject::connect(e, &QLineEdit::textEdited, e, mark);
  for (auto* e : window->findChildren<QPlainTextEdit*>()) QObject::connect(e, &QPlainTextEdit::textChanged, e, mark);
  for (auto* b : window->findChildren<QAbstractButton*>()) {
    // Push buttons are left out: clicking one is an action, not a changed value.
    if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b))
      QObject::connect(b, &QAbstractButton::clicked, b, mark);
  }
  for (auto* c : window->findChildren<QComboBox*>()) {
    QObject::connect(c, &QComboBox::activated, c, mark);
    if (c->isEditable()) QObject::connect(c, &QComboBox::editTextChanged, c, mark);
  }
}

bool CPropertyPage::OnSetActive() {
  // On the first visit Activate has just run OnInitDialog; on later visits the controls are loaded
  // from the members again.
  if (firstSetActive_)
    firstSetActive_ = false;
  else
    UpdateData(false);
  return true;
}

// Reads the controls into the members; a value that is refused returns false, and the sheet then
// stays on this page.
bool CPropertyPage::OnKillActive() { return UpdateData(true); }

bool CPropertyPage::OnApply() {
  OnOK();
  return true;
}

// The sheet's window and its parts: tabs over the pages, or a wizard's
// plain stack, and the buttons.
class CPropertySheet::Parts {
 public:
  // The window owns these widgets. Those of the other mode stay null: a wizard has no tabs, ok or
  // apply, a tabbed sheet no back, next or finish, so the methods test the pointer to learn the
  // mode.
  QTabBar* tabs = nullptr;
  QStackedWidget* stack = nullptr;
  QPushButton* ok = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* apply = nullptr;
  QPushButton* back = nullptr;
  QPushButton* next = nullptr;
  QPushButton* finish = nullptr;
};

class CPropertySheet::Window_ : public QDialog {
 public:
  Window_(CPropertySheet& owner, QWidget* parent) : QDialog(parent), owner_(owner) {}
  // Escape and the close box arrive here. They take the same way as the Cancel button, so the
  // pages get their OnReset before the window closes.
  void reject() override { owner_.Cancel(); }

 private:
  CPropertySheet& owner_;
};

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent, int selectPage)
    : caption_(caption), parent_(parent), selectPage_(selectPage) {}

CPropertySheet::~CPropertySheet() {
  // The pages' windows are the caller's pages' own: take them out first.
  if (parts_) {
    for (CPropertyPage* page : pages_)
      if (page->GetSafeHwnd()) parts_->stack->removeWidget(page->GetSafeHwnd());
  }
  for (CPropertyPage* page : pages_)
    if (page->GetSafeHwnd()) page->GetSafeHwnd()->setParent(nullptr);
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  page->sheet_ = this;
  pages_.push_back(page);
  // Pages added before the window exists get their tabs in Window instead.
  if (parts_ && parts_->tabs) parts_->tabs->addTab(page->GetCaption());
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < int(pages_.size()) ? pages_[size_t(index)] : nullptr;
}

// Builds the window on first use and returns the same one afterwards. The wizard mode is read
// here, so it has to be chosen before anything calls this.
QDialog* CPropertySheet::Window() {
  if (window_) return window_.get();
  window_ = std::make_unique<Window_>(*this, parent_);
  window_->setWindowTitle(caption_);
  SetWindow(window_.get());
  parts_ = std::make_unique<Parts>();
  auto* layout = new QVBoxLayout(window_.get());
  if (!wizard_) {
    parts_->tabs = new QTabBar(window_.get());
    // Whatever the desktop's style prefers: every caption whole, and a row
    // too wide for the sheet scrolls with buttons that show there is more.
    parts_->tabs->setElideMode(Qt::ElideNone);
    parts_->tabs->setUsesScrollButtons(true);
    // The first tab added becomes current and emits currentChanged. The signal is connected only
    // after this loop, since Activate would need the stack, which does not exist yet.
    for (CPropertyPage* page : pages_) parts_->tabs->addTab(page->GetCaption());
    layout->addWidget(parts_->tabs);
    QObject::connect(parts_->tabs, &QTabBar::currentChanged, window_.get(), [this](int index) {
      if (index == active_ || index < 0) return;
      // The tab bar has already moved when the page refuses. With page 0 active and tab 2 clicked,
      // a refusal puts the bar back on 0, with signals blocked so that this is not taken for
      // another change.
      if (!Activate(index)) {
        const QSignalBlocker block(parts_->tabs);
        parts_->tabs->setCurrentIndex(active_);
      }
    });
  }
  parts_->stack = new QStackedWidget(window_.get());
  layout->addWidget(parts_->stack, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto button = [&](unsigned id, const QString& text) {
    auto* b = Control(id, new QPushButton(text, window_.get()));
    // Push buttons in a QDialog are auto-default, so Enter in a field could press one of them;
    // that is turned off for the sheet's own buttons.
    b->setAutoDefault(false);
    buttons->addWidget(b);
    return b;
  };
  if (wizard_) {
    parts_->back = button(ID_WIZBACK, "< &Back");
    parts_->next = button(ID_WIZNEXT, "&Next >");
    parts_->finish = button(ID_WIZFINISH, "Finish");
    parts_->cancel = button(IDCANCEL, "Cancel");
    // Finish stays hidden until SetWizardButtons or SetFinishText brings it up.
    parts_->finish->hide();
    QObject::connect(parts_->back, &QPushButton::clicked, [this] { Move(-1); });
    QObject::connect(parts_->next, &QPushButton::clicked, [this] { Move(+1); });
    QObject::connect(parts_->finish, &QPushButton::clicked, [this] { Finish(); });
  } else {
    parts_->ok = button(IDOK, "OK");
    parts_->cancel = button(IDCANCEL, "Cancel");
    parts_->apply = button(ID_APPLY_NOW, "&Apply");
    parts_->apply->setEnabled(false);
    QObject::connect(parts_->ok, &QPushButton::clicked, [this] {
      if (ApplyAll()) EndDialog(IDOK);
    });
    QObject::connect(parts_->apply, &QPushButton::clicked, [this] { ApplyAll(); });
  }
  QObject::connect(parts_->cancel, &QPushButton::clicked, [this] { Cancel(); });
  layout->addLayout(buttons);
  return window_.get();
}

int CPropertySheet::DoModal() {
  QDialog* window = Window();
  window->setResult(IDCANCEL);
  if (!OnInitDialog()) return IDCANCEL;
  // Every page is in the sheet from the start, so the sheet keeps the height
  // of its tallest page whichever is shown; each is still initialised on its
  // first activation.
  for (CPropertyPage* page : pages_) Stack(*page);
  // A start page out of range falls back to the first: with three pages, 3 or -1 gives 0.
  const int first = selectPage_ >= 0 && selectPage_ < int(pages_.size()) ? selectPage_ : 0;
  if (!pages_.empty()) Activate(first);
  // Comes after the stacking, because the window takes its size from its contents.
  FitWindowToCaption(*window);
  return UiServices::Current().RunModal(*window);
}

void CPropertySheet::EndDialog(int result) {
  if (window_) window_->done(result);
}

// Returns false, with active_ unchanged, when the index is out of range, the current page refuses
// to go or the new page refuses to come. The current page is asked first, so its refusal leaves
// the new page uninitialised.
bool CPropertySheet::Activate(int index) {
  CPropertyPage* next = GetPage(index);
  if (!next) return false;
  Window();
  // Activating the page that is already active skips the question, as nothing is being left.
  if (CPropertyPage* current = GetActivePage(); current && index != active_ && !current->OnKillActive()) return false;
  if (!next->activated_) {
    Stack(*next);
    // Set before OnInitDialog, so a nested Activate from inside it does not initialise the page
    // twice.
    next->activated_ = true;
    next->OnInitDialog();
  }
  if (!next->OnSetActive()) return false;
  active_ = index;
  parts_->stack->setCurrentWidget(next->GetSafeHwnd());
  if (parts_->tabs) {
    const QSignalBlocker block(parts_->tabs);
    parts_->tabs->setCurrentIndex(index);
  }
  return true;
}

void CPropertySheet::Stack(CPropertyPage& page) {
  QDialog* window = page.Window();
  // DoModal and Activate both stack pages; the second call for a page does nothing.
  if (parts_->stack->indexOf(window) >= 0) return;
  // A QDialog is a window of its own by default; as a plain widget it can sit inside the stack.
  window->setWindowFlags(Qt::Widget);
  parts_->stack->addWidget(window);
}

// Checks the active page, then applies the visited pages in order and stops at the first refusal,
// which is brought to the front. If page 1 refuses, page 0 has already been applied, but both keep
// their modified flags and Apply keeps its state.
bool CPropertySheet::ApplyAll() {
  if (CPropertyPage* current = GetActivePage(); current && !current->OnKillActive()) return false;
  for (size_t i = 0; i < pages_.size(); ++i) {
    CPropertyPage* page = pages_[i];
    // A page never visited has not been initialised, so it has nothing to apply.
    if (!page->activated_) continue;
    if (!page->OnApply()) {
      Activate(int(i));
      return false;
    }
  }
  for (CPropertyPage* page : pages_) page->modified_ = false;
  PageModified();
  return true;
}

void CPropertySheet::PageModified() {
  if (!parts_ || !parts_->apply) return;
  bool any = false;
  for (CPropertyPage* page : pages_) any = any || page->modified_;
  parts_->apply->setEnabled(any);
}

void CPropertySheet::Move(int step) {
  CPropertyPage* current = GetActivePage();
  if (!current) return;
  // The page's answer decides: -1 stays, 0 goes to the neighbour, and another value is the
  // template id of the page to go to.
  const int target = step > 0 ? current->OnWizardNext() : current->OnWizardBack();
  if (target == -1) return;
  int index = active_ + step;
  if (target != 0) {
    // An id that no page has leaves -1 and nothing moves; if several pages share it, the last one
    // wins. From page 1, Next with answer 0 gives index 2, which is ignored when there are only
    // two pages.
    index = -1;
    for (size_t i = 0; i < pages_.size(); ++i)
      if (int(pages_[i]->GetTemplateId()) == target) index = int(i);
  }
  if (index >= 0 && index < int(pages_.size())) Activate(index);
}

// Asks only the current page, and its refusal keeps the wizard open.
void CPropertySheet::Finish() {
  CPropertyPage* current = GetActivePage();
  if (current && !current->OnWizardFinish()) return;
  EndDialog(ID_WIZFINISH);
}

void CPropertySheet::Cancel() {
  for (CPropertyPage* page : pages_)
    if (page->activated_) page->OnReset();
  EndDialog(IDCANCEL);
}

void CPropertySheet::SetWizardButtons(unsigned flags) {
  Window();
  if (!parts_->next) return;
  parts_->back->setVisible(true);
  parts_->back->setEnabled(flags & PSWIZB_BACK);
  // Finish takes the place of Next for either flag. PSWIZB_BACK with PSWIZB_DISABLEDFINISH gives a
  // working Back, no Next and a greyed Finish.
  const bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
  parts_->next->setVisible(!finish);
  parts_->next->setEnabled(flags & PSWIZB_NEXT);
  parts_->finish->setVisible(finish);
  parts_->finish->setEnabled(flags & PSWIZB_FINISH);
}

// Leaves only Finish and Cancel on show, for a last page with no way back; SetWizardButtons brings
// Back up again.
void CPropertySheet::SetFinishText(const QString& text) {
  Window();
  if (!parts_->finish) return;
  parts_->finish->setText(text);
  parts_->finish->setVisible(true);
  parts_->finish->setEnabled(true);
  parts_->next->setVisible(false);
  parts_->back->setVisible(false);
}

bool CPropertySheet::PressButton(int button) {
  Window();
  QPushButton* target = nullptr;
  switch (button) {
    case PSBTN_BACK:
      target = parts_->back;
      break;
    case PSBTN_NEXT:
      target = parts_->next;
      break;
    case PSBTN_FINISH:
      target = parts_->finish;
      break;
    case PSBTN_OK:
      target = parts_->ok;
      break;
    case PSBTN_APPLYNOW:
      target = parts_->apply;
      break;
    case PSBTN_CANCEL:
      target = parts_->cancel;
      break;
    default:
      break;
  }
  // isHidden is true only for a button hidden on purpose, whereas isVisible would also be false
  // for all of them until the sheet is shown. The click runs its handler at once, and true means
  // pressed, not that the page agreed.
  if (!target || target->isHidden() || !target->isEnabled()) return false;
  target->click();
  return true;
}
