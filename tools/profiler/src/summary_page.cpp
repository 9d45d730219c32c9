/*
 * Lists the current settings, checks them and turns each reported line into a way to the dialog
 * that corrects it. Activation refills the list and starts a timer for Verify, which puts each
 * line's tag into its list item; a double click hands that tag to Correct. verified_ and errors_
 * carry the outcome to OnWizardFinish, which asks before going on with errors and then posts the
 * run command.
 */
#include "summary_page.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "board_state.h"
#include "call_options_dialog.h"
#include "command_target.h"
#include "data_files_dialog.h"
#include "profiler_commands.h"
#include "settings_book.h"
#include "settings_summary.h"
#include "setup_dialog.h"

CPpSummary::CPpSummary(SettingsBook& book, const BoardState& board, CommandQueue& commands, bool generate)
    : CPropertyPage(135, "Summary"), book_(book), board_(board), commands_(commands), generate_(generate) {}

void CPpSummary::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  layout->addWidget(new QLabel("Settings:", &w));
  auto* settings = Control(IDC_SETTINGS, new QListWidget(&w));
  settings->setMinimumSize(420, 220);
  layout->addWidget(settings, 2);
  layout->addWidget(new QLabel("Warning(s)/Error(s):", &w));
  auto* problems = Control(IDC_PROBLEMS, new QListWidget(&w));
  problems->setMinimumHeight(110);
  layout->addWidget(problems, 1);
  layout->addWidget(Control(IDC_VERIFY, new QPushButton("Verify Settings", &w)));
  OnButton(IDC_VERIFY, [this] { Verify(); });
  QObject::connect(problems, &QListWidget::itemDoubleClicked, &w,
                   [this](QListWidgetItem* item) { Correct(item->data(Qt::UserRole).toInt()); });
}

bool CPpSummary::OnSetActive() {
  FillSettings();
  // errors_ still holds the count of the last verification; clearing this flag makes Finish verify
  // again before using it.
  verified_ = false;
  SetTimer(kVerifyTimer, kVerifyDelayMs, [this] {
    // The timer is meant to fire once; left running, it would start a verification every 500 ms.
    KillTimer(kVerifyTimer);
    Verify();
  });
  if (CPropertySheet* sheet = GetParentSheet()) {
    if (generate_)
      sheet->SetFinishText("Generate");
    else
      sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
  }
  return true;
}

bool CPpSummary::OnKillActive() {
  // Leaving within the delay must not start a verification for a page no longer active.
  KillTimer(kVerifyTimer);
  if (auto* problems = Item<QListWidget>(IDC_PROBLEMS)) problems->clear();
  return true;
}

void CPpSummary::FillSettings() {
  auto* settings = Item<QListWidget>(IDC_SETTINGS);
  settings->clear();
  settings->addItems(SettingsText(book_.settings, book_.wizardMode));
}

void CPpSummary::Verify() {
  // A click on Verify or Finish within the delay takes the place of the pending automatic run.
  KillTimer(kVerifyTimer);
  auto* problems = Item<QListWidget>(IDC_PROBLEMS);
  problems->clear();
  std::vector<CheckLine> lines;
  {
    SettingsCheck check(GetSafeHwnd(), board_.ChannelCount());
    lines = VerifyProfilerSettings(book_.settings, book_.wizardMode, check);
    errors_ = check.errors;
  }
  for (const CheckLine& line : lines) {
    // Passing the list as parent appends the item and makes the list its owner.
    auto* item = new QListWidgetItem(line.text, problems);
    item->setData(Qt::UserRole, line.tag);
  }
  verified_ = true;
}

void CPpSummary::Correct(int tag) {
  // Any mode but the automatic one gets the manual setup form.
  const bool automatic = book_.wizardMode == WIZARD_AUTOMATIC;
  int result = IDCANCEL;
  switch (tag) {
    case TAG_SETUP: {
      CSetupDlg setup(book_, board_, automatic, GetSafeHwnd());
      result = setup.DoModal();
      break;
    }
    case TAG_DATA_FILES: {
      CDataFilesDlg files(book_, GetSafeHwnd());
      result = files.DoModal();
      break;
    }
    case TAG_CALL_OPTIONS: {
      CCallOptionsDlg call(book_, GetSafeHwnd());
      result = call.DoModal();
      break;
    }
    // A line with another tag has no dialog to open.
    default:
      return;
  }
  if (result == IDOK) FillSettings();
}

bool CPpSummary::OnWizardFinish() {
  // Finish before the first verification ran: it runs now.
  if (!verified_) Verify();
  if (errors_ > 0) {
    const QString question =
        QString::asprintf("There are %d error(s) in your Profiler settings.\nDo you want to continue?", errors_);
    // Any answer but Yes returns before the run command is posted.
    if (MessageBoxA(nullptr, question.toLocal8Bit().constData(), "Profiler", MB_YESNO | MB_ICONQUESTION) != IDYES)
      return false;
  }
  KillTimer(kVerifyTimer);
  commands_.PostRunMessage(generate_ ? WM_RUN_GENERATE : WM_RUN_PROFILING);
  return true;
}
