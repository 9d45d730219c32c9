/*
 * Builds a dialog that offers, for every tone, the sets with a recording on disk, and gathers the
 * choices into members its caller can read. Opening it fills the combos from the analysis table.
 * Preview and OK both start by pulling the controls into those members through DoDataExchange, so
 * each works on what is on the screen. OK then settles m_result from the chosen output and
 * completion_, and may keep the dialog open. The table, user tone and board are held by reference
 * and must outlive the dialog.
 */
#include "make_profile_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "analyze_dialog.h"
#include "analyzer/tone_analysis.h"
#include "page_controls.h"
#include "preview_dialog.h"

namespace {

const char* const kToneLabels[kTonesPerSet] = {"Dial", "Ringback", "Busy", "Hangup", "User"};
// In the order of the OUTPUT_ values: the place of the checked button becomes m_output, so
// Registry must stay second.
const char* const kOutputTexts[3] = {"Predefined CFG file", "Registry", "Both"};
const char* const kPredefinedTexts[6] = {"Called station fax tone", "Calling station fax tone", "No circuit found",
                                         "Operator intercept",      "Vacant circuit",           "Reorder"};
const char* const kSetTexts[kCpmSets] = {"CPM Set1", "CPM Set2"};

}  // namespace

CMakeProfileDlg::CMakeProfileDlg(AnalysisTable& analysis, const UserToneOptions& userTone, const BoardState& board,
                                 int completion, QWidget* parent)
    : CDialog(138, parent), analysis_(analysis), userTone_(userTone), board_(board), completion_(completion) {
  m_tones.fill("None");
}

void CMakeProfileDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Make Profile");
  auto* layout = new QVBoxLayout(&w);
  auto* tones = new QGroupBox("CPM Tones", &w);
  auto* grid = new QGridLayout(tones);
  for (int t = 0; t < kTonesPerSet; ++t) {
    grid->addWidget(new QLabel(kToneLabels[t], tones), t, 0);
    auto* combo = Control(kToneCombos[t], new QComboBox(tones));
    combo->setMinimumContentsLength(10);
    grid->addWidget(combo, t, 1);
  }
  layout->addWidget(tones);

  auto* output = new QGroupBox("Output", &w);
  auto* outputs = new QHBoxLayout(output);
  auto* group = new QButtonGroup(&w);
  for (int i = 0; i < 3; ++i) {
    auto* radio = Control(kOutputRadios[i], new QRadioButton(kOutputTexts[i], output));
    group->addButton(radio);
    outputs->addWidget(radio);
  }
  layout->addWidget(output);

  auto* predefined = new QGroupBox("Predefined Tones", &w);
  auto* checks = new QGridLayout(predefined);
  // Two columns filled row by row: check 3 lands in row 1, column 1.
  for (int i = 0; i < 6; ++i)
    checks->addWidget(Control(kPredefinedChecks[i], new QCheckBox(kPredefinedTexts[i], predefined)), i / 2, i % 2);
  layout->addWidget(predefined);

  AddButtonRow(w, layout, true, kPreviewButton, "Preview");
  OnButton(kPreviewButton, [this] { Preview(); });
}

bool CMakeProfileDlg::OnInitDialog() {
  for (int s = 0; s < kCpmSets; ++s)
    if (analysis_.sets[size_t(s)].selected == 1) WarnOfSilentHangup(analysis_, s);
  FillToneChoices();
  return CDialog::OnInitDialog();
}

// A set counts for a tone only if it is selected and the slot's file exists. With both found the
// combo holds three entries, None and the two sets, so Both is added. With only the second found
// it holds None and CPM Set2, and index 1 picks that.
void CMakeProfileDlg::FillToneChoices() {
  for (int t = 0; t < kTonesPerSet; ++t) {
    auto* combo = Item<QComboBox>(kToneCombos[t]);
    combo->clear();
    combo->addItem("None");
    for (int s = 0; s < kCpmSets; ++s) {
      const CPM_SET& set = analysis_.sets[size_t(s)];
      if (set.selected == 1 && kl::tone::fileExists(set.slots[t].path)) combo->addItem(kSetTexts[s]);
    }
    if (combo->count() == 3) combo->addItem("Both");
    // The first set found, else "None".
    combo->setCurrentIndex(combo->count() > 1 ? 1 : 0);
    // Keeps the member equal to the entry shown before any exchange has run.
    m_tones[size_t(t)] = combo->currentText();
  }
}

// The tone texts go one way, from combo to member, because FillToneChoices has already set the
// combos on opening.
void CMakeProfileDlg::DoDataExchange(CDataExchange* dx) {
  if (dx->m_bSaveAndValidate)
    for (int t = 0; t < kTonesPerSet; ++t) DDX_CBString(dx, kToneCombos[t], m_tones[size_t(t)]);
  DDX_Radio(dx, kOutputRadios[0], m_output);
  for (int i = 0; i < 6; ++i) DDX_Check(dx, kPredefinedChecks[i], m_predefined[size_t(i)]);
}

void CMakeProfileDlg::Preview() {
  if (!UpdateData(true)) return;
  CPreviewDlg preview(analysis_, userTone_, board_, m_tones, m_predefined, GetSafeHwnd());
  preview.DoModal();
}

void CMakeProfileDlg::OnOK() {
  if (!UpdateData(true)) return;
  // Without completion_ any output is accepted and m_result is left alone. With it, Registry or
  // Both give 1, while the file alone asks first: OK there keeps the dialog open for another
  // choice, Cancel closes it with m_result 0.
  if (completion_) {
    m_result = 1;
    if (m_output == OUTPUT_FILE) {
      // The profiling run is to bring the tones to the drivers.
      const int answer = MessageBoxA(nullptr,
                                     "Please select Registry or Both radio button\n in order to update CPM tone data "
                                     "to Registry!",
                                     "Profiler", MB_OKCANCEL | MB_ICONWARNING);
      if (answer == IDOK) {
        if (QWidget* radio = GetDlgItem(kOutputRadios[OUTPUT_FILE])) radio->setFocus();
        return;
      }
      m_result = 0;
    }
  }
  EndDialog(IDOK);
}
