/*
 * Offers two radio buttons for the wizard mode and stores the pick in the settings book as soon as
 * one is clicked. OnInitDialog words the welcome line by board type and needs the controls to
 * exist by then.
 */
#include "operation_options_dialog.h"

#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "board_state.h"
#include "page_controls.h"
#include "profiler_commands.h"
#include "settings_book.h"

namespace {

constexpr unsigned kWelcomeText = 1162;
constexpr unsigned kAutomaticRadio = 1054;
constexpr unsigned kManualRadio = 1055;

}  // namespace

void COperationOptionsDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Operation Options");
  auto* layout = new QVBoxLayout(&w);
  layout->addWidget(Control(kWelcomeText, new QLabel(&w)));
  auto* automatic = Control(kAutomaticRadio, new QRadioButton("Profiler Wizard Automatic", &w));
  auto* manual = Control(kManualRadio, new QRadioButton("Profiler Wizard Manual", &w));
  layout->addWidget(automatic);
  layout->addWidget(manual);
  // Each click writes m_choice and the book together, so the two agree before the dialog is
  // closed.
  QObject::connect(automatic, &QRadioButton::clicked, &w, [this] { book_.wizardMode = m_choice = WIZARD_AUTOMATIC; });
  QObject::connect(manual, &QRadioButton::clicked, &w, [this] { book_.wizardMode = m_choice = WIZARD_MANUAL; });
  AddButtonRow(w, layout, true);
}

bool COperationOptionsDlg::OnInitDialog() {
  SetDlgItemText(kWelcomeText, board_.IsISA() ? "Welcome to Profiler for KLDSP !" : "Welcome to Profiler for ZR-PCI !");
  // Set as a pair with the checked button, so m_choice matches the screen before any click.
  m_choice = WIZARD_AUTOMATIC;
  CheckDlgButton(kAutomaticRadio, 1);
  return CDialog::OnInitDialog();
}
