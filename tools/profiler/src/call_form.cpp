/*
 * Builds the call options' check boxes in the window of the page or dialog that owns the form, and
 * moves their values to and from the shared settings. Exchange changes the settings in memory
 * only; Store writes them to the profile, so an owner calls it after a successful exchange.
 */
#include "call_form.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "advanced_dialog.h"
#include "settings_book.h"

namespace {

const char* const kToneTexts[kTonesPerSet] = {"Dial", "Ringback", "Busy", "Hangup", "User"};
const unsigned kSetBoxes[kCpmSets] = {CallForm::IDC_SET1, CallForm::IDC_SET2};

}  // namespace

void CallForm::Create(QDialog& w, CWnd& owner) {
  auto* layout = new QVBoxLayout(&w);
  for (int s = 0; s < kCpmSets; ++s) {
    auto* box = new QGroupBox(&w);
    auto* row = new QHBoxLayout(box);
    auto* set = Control(kSetBoxes[s], new QCheckBox(s == 0 ? "CPM Set1" : "CPM Set2", &w));
    row->addWidget(set);
    for (int t = 0; t < kTonesPerSet; ++t) row->addWidget(Control(kToneBoxes[s][t], new QCheckBox(kToneTexts[t], &w)));
    layout->addWidget(box);
    QObject::connect(set, &QCheckBox::clicked, &w, [this, &owner] { EnableTones(owner); });
  }
  auto* row = new QHBoxLayout;
  row->addWidget(Control(IDC_AUTO, new QCheckBox("Run Auto Mode", &w)));
  row->addStretch(1);
  row->addWidget(Control(IDC_ADVANCED, new QPushButton("Advanced", &w)));
  layout->addLayout(row);
  owner.OnButton(IDC_ADVANCED, [this, &owner] {
    // The Advanced dialog works on the same settings book and takes its values over itself, so its
    // result is not needed here.
    CAdvancedDlg advanced(book_, owner.GetSafeHwnd());
    advanced.DoModal();
  });
}

void CallForm::Exchange(CDataExchange* dx) {
  CallSettings& c = book_.settings.call;
  DDX_Check(dx, IDC_SET1, c.cpmSet1);
  DDX_Check(dx, IDC_SET2, c.cpmSet2);
  for (int s = 0; s < kCpmSets; ++s)
    for (int t = 0; t < kTonesPerSet; ++t) DDX_Check(dx, kToneBoxes[s][t], c.record[size_t(s)][size_t(t)]);
  DDX_Check(dx, IDC_AUTO, c.autoMode);
  // Setting a box from code does not emit clicked, so loading the values has to update the tone
  // boxes itself.
  if (!dx->m_bSaveAndValidate) EnableTones(*dx->m_pDlgWnd);
}

// Only the enabled state changes: the tone checks of a switched-off set are still there when it is
// switched on again.
void CallForm::EnableTones(CWnd& owner) {
  for (int s = 0; s < kCpmSets; ++s) {
    const bool on = owner.IsDlgButtonChecked(kSetBoxes[s]);
    for (unsigned id : kToneBoxes[s]) owner.EnableDlgItem(id, on);
  }
}

void CallForm::Store() { book_.settings.SaveCall(book_.profile); }
