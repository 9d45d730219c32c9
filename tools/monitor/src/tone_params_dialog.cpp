/*
 * Shows one station tone at a time and stores the edited one through StationTones. The combo
 * position m_toneSel is the shared state: ShowTone turns it into a tone id and loads that tone's
 * record into the fields, and OnOK turns it into the same id to store the fields. Choosing another
 * tone reloads the fields from storage, so edits are kept only by pressing OK, and only for the
 * tone then selected.
 */
#include "tone_params_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cstddef>

#include "dialog_buttons.h"
#include "kldspdll/kldspdll.h"
#include "station_tones.h"

namespace {

using P = ZRQL_TONE_PARAMS;
// Fields are tied to the record by byte offset, so ShowRecord and TakeRecord must be given a
// ZRQL_TONE_PARAMS.
const RegisterField kToneParamFields[] = {
    WordField(1011, "Cadence1_On", nullptr, offsetof(P, cadence1On)),
    WordField(1002, "Cadence1_Off", nullptr, offsetof(P, cadence1Off)),
    WordField(1009, "Cadence2_On", nullptr, offsetof(P, cadence2On)),
    WordField(1010, "Cadence2_Off", nullptr, offsetof(P, cadence2Off)),
    WordField(1000, "Freq1", nullptr, offsetof(P, frequency1)),
    WordField(1001, "Freq2", nullptr, offsetof(P, frequency2)),
    WordField(1012, "Volume", nullptr, offsetof(P, volume)),
    WordField(1013, "Cycles", nullptr, offsetof(P, cycles)),
};

constexpr unsigned kToneCombo = 1008;
constexpr unsigned kInitializeButton = 1223;
// The order matters: position plus kFirstStationTone is the tone id, so position 2,
// ZRQL_RINGBACK1, is two above ZRQL_BUSY1. The ids must stay consecutive in this order.
const char* const kStationToneNames[] = {"ZRQL_BUSY1", "ZRQL_BUSY2", "ZRQL_RINGBACK1", "ZRQL_RINGBACK2",
                                         "ZRQL_DIAL",  "ZRQL_USER1", "ZRQL_USER2"};
constexpr int kFirstStationTone = ZRQL_BUSY1;

}  // namespace

CToneParamsDlg::CToneParamsDlg(StationTones& tones, QWidget* parent)
    : CRegisterForm(148, "Tone Parameters", kToneParamFields, parent), tones_(tones) {}

void CToneParamsDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* top = new QFormLayout;
  auto* tone = Control(kToneCombo, new QComboBox(&w));
  // Qt emits activated only for a choice by the user, so clearing and refilling the list in code
  // does not run this handler.
  QObject::connect(tone, &QComboBox::activated, tone, [this](int i) {
    m_toneSel = i;
    ShowTone();
  });
  top->addRow("Tone", tone);
  layout->addLayout(top);
  AddFields(w, layout);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button(w, kInitializeButton, "Initialize Tones"));
  buttons->addStretch(1);
  auto* ok = Button(w, IDOK, "Ok");
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(Button(w, IDCANCEL, "&Cancel"));
  layout->addLayout(buttons);
  OnButton(kInitializeButton, [this] {
    tones_.DefineDefaultStationTones();
    // Refilling the list resets its selection; ShowTone then puts m_toneSel back and loads the new
    // default values.
    FillToneList();
    ShowTone();
  });
}

void CToneParamsDlg::FillToneList() {
  auto* tone = Item<QComboBox>(kToneCombo);
  tone->clear();
  for (const char* name : kStationToneNames) tone->addItem(name);
}

void CToneParamsDlg::ShowTone() {
  const int id = m_toneSel + kFirstStationTone;
  // A negative selection, meaning no choice, gives an id below the first tone and skips the
  // lookup. Without a stored record the fields keep their earlier contents.
  const ZRQL_TONE_PARAMS* stored = id >= kFirstStationTone ? tones_.StationTone(id) : nullptr;
  if (stored) ShowRecord(stored);
  UpdateData(false);
}

bool CToneParamsDlg::OnInitDialog() {
  FillToneList();
  ShowTone();
  return true;
}

void CToneParamsDlg::DoDataExchange(CDataExchange* dx) {
  DDX_CBIndex(dx, kToneCombo, m_toneSel);
  ExchangeFields(dx);
}

void CToneParamsDlg::OnOK() {
  if (!UpdateData(true) || m_toneSel < 0) return;
  // Starts zeroed, so a word of the record that has no field stays 0.
  ZRQL_TONE_PARAMS t{};
  TakeRecord(&t);
  tones_.DefineStationTone(m_toneSel + kFirstStationTone, t.cadence1On, t.cadence1Off, t.cadence2On, t.cadence2Off,
                           t.frequency1, t.frequency2, t.volume, t.cycles);
  EndDialog(IDOK);
}
