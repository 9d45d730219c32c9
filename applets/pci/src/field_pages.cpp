/*
 * Builds three windows from tables of fields: the CPM page, the Parameters page and its Advanced
 * dialog. One ParamFields object per window creates the controls from its table and moves values
 * between them and the general and misc records of the store. All three work on the store they are
 * given by reference, so a value taken in by one is visible to the others. Each loads its group
 * before the base OnInitDialog shows it, and writes it only after UpdateData(true) has accepted
 * the controls.
 */
#include "field_pages.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "win32/msgbox.h"

namespace kl::applet::pci {
namespace {

using K = FieldKind;

// Ids need to be unique only within one window: 1006 is Loop Reversal on the Parameters page and
// Echo Cancellation in the Advanced dialog.
enum : unsigned {
  IDC_CPM_DEFAULTS = 1062,
  IDC_DEFAULTS = 1107,
  IDC_ADVANCED = 1133,
  IDC_ADVANCED_APPLY = 1016,
  IDC_ADVANCED_DEFAULTS = 1145,
};

// Each row ties a control id to the index of a stored value. Media Filter is Unstored and
// disabled, and has no index. The two MiscEdit rows belong to the misc record, which is why this
// page also loads and saves misc.
const ParamField kCpmFields[] = {
    {.kind = K::Edit, .id = 1034, .label = "Max Silence", .index = max_sil_time},
    {.kind = K::Edit, .id = 1047, .label = "Start Delay", .index = cpm_start_delay},
    {.kind = K::Edit, .id = 1056, .label = "Max Signal", .index = max_sig_time},
    {.kind = K::Edit, .id = 1057, .label = "Min Rings", .index = min_rings_no_answer},
    {.kind = K::Unstored, .id = 1101, .label = "Media Filter", .enabled = false},
    {.kind = K::Combo, .id = 1061, .label = "CPM Default", .index = cpm_default, .list = kCpmModeList},
    {.kind = K::Combo, .id = 1066, .label = "CPM Play", .index = cpm_play, .list = kCpmModeList},
    {.kind = K::Combo, .id = 1063, .label = "Moni Busy", .index = moni_busy, .list = kMonitorList},
    {.kind = K::Combo, .id = 1065, .label = "Moni Busy Trunk", .index = moni_busy_trunk, .list = kMonitorList},
    {.kind = K::Combo, .id = 1064, .label = "Moni Dial", .index = moni_dial, .list = kMonitorList},
    {.kind = K::Combo, .id = 1067, .label = "Ignore Chars", .index = ignore_chars, .list = kIgnoreCharsList},
    {.kind = K::Check, .id = 1060, .label = "Dial Wait", .index = dial_wait},
    {.kind = K::MiscEdit, .id = 1151, .label = "Silence Duration", .index = silence_duration},
    {.kind = K::MiscEdit, .id = 1104, .label = "Answering Machine Duration", .index = answering_machine_duration},
};
// ActMinSilence and ActMinNoise have no index: their kind alone tells ParamFields what to
// exchange. Both buttons of the Radio row share one value, ring_trigger.
const ParamField kParamFields[] = {
    {.kind = K::Edit, .id = 1011, .label = "DTMF On (ms)", .index = dtmf_on_time},
    {.kind = K::Edit, .id = 1012, .label = "DTMF Off (ms)", .index = dtmf_off_time},
    {.kind = K::Edit, .id = 1013, .label = "DTMF Digit (ms)", .index = dtmf_digit_time},
    {.kind = K::ActMinSilence, .id = 1134, .label = "Min Silence (ms)"},
    {.kind = K::ActMinNoise, .id = 1135, .label = "Min Noise (ms)"},
    {.kind = K::Edit, .id = 1138, .label = "Ring On (ms)", .index = ring_on_time},
    {.kind = K::Edit, .id = 1139, .label = "Ring Off (ms)", .index = ring_off_time},
    {.kind = K::Radio,
     .id = 1140,
     .label = "Trailing",
     .index = ring_trigger,
     .id2 = 1141,
     .label2 = "Leading",
     .group = "Ring Edge"},
    {.kind = K::Edit, .id = 1136, .label = "Loop Minmium (ms)", .index = loop_deglitch},
    {.kind = K::Edit, .id = 1137, .label = "Loop Start Delay (ms)", .index = loop_delay},
    {.kind = K::Check, .id = 1006, .label = "Loop Reversal", .index = loop_reversal},
};
// The values of the Radio row follow its buttons, 1 for A-Law and 0 for U-Law. The three Bit rows
// share truncate_mask and differ only in the bit number, so a change to one must leave the other
// two bits as they are.
const ParamField kAdvancedFields[] = {
    {.kind = K::Radio,
     .id = 1002,
     .label = "A-Law",
     .index = signal_format,
     .id2 = 1003,
     .label2 = "U-Law",
     .group = "Signal Format",
     .values = {1, 0}},
    {.kind = K::Edit, .id = 1142, .label = "Volume(dB)", .index = volume},
    {.kind = K::Edit, .id = 1143, .label = "Gain (dB)", .index = gain},
    {.kind = K::Check, .id = 1006, .label = "Echo Cancellation", .index = echo_cancel},
    {.kind = K::Edit, .id = 1009, .label = "Threshold Low", .index = act_thresh_lo},
    {.kind = K::Edit, .id = 1010, .label = "Threshold High", .index = act_thresh_hi},
    {.kind = K::Edit, .id = 1015, .label = "Pulse On (ms)", .index = pulse_on},
    {.kind = K::Edit, .id = 1014, .label = "Pulse Off (ms)", .index = pulse_off},
    {.kind = K::Bit, .id = 1146, .label = "Truncate Silence", .index = truncate_mask, .bit = 0},
    {.kind = K::Bit, .id = 1147, .label = "Truncate DTMF", .index = truncate_mask, .bit = 1},
    {.kind = K::Bit, .id = 1148, .label = "Truncate CPM", .index = truncate_mask, .bit = 2},
};

void addButtons(QDialog& window, std::initializer_list<std::pair<unsigned, const char*>> buttons) {
  // The window must already have a QVBoxLayout: with any other layout the cast gives null and the
  // next line would dereference it. That is why each CreateControls makes the layout first.
  auto* layout = qobject_cast<QVBoxLayout*>(window.layout());
  for (auto [id, text] : buttons) layout->addWidget(Control(id, new QPushButton(text, &window)));
  layout->addWidget(Control(IDC_APPLY_ALL, new QCheckBox("Apply to all devices", &window)));
  layout->addStretch();
}

// GENERAL_PARAMS and MISC_PARAMS of one board.
int saveCpm(CBoardParameters& s) {
  // Misc is saved before the test, so a failure there does not keep the general record from being
  // written. The result is 1 only when both succeed.
  const int misc = s.saveMisc();
  return s.save(PAGE_CPM) && misc;
}

}  // namespace

// ---- CPM -----------------------------------------------------------------------

CZRPCICPMParamPage::CZRPCICPMParamPage(CBoardParameters& store) : CPciPage(152, "CPM", store), fields_(kCpmFields) {}

void CZRPCICPMParamPage::CreateControls(QDialog& window) {
  new QVBoxLayout(&window);
  fields_.create(window);
  addButtons(window, {{IDC_CPM_DEFAULTS, "Defaults"}});
}

// Runs in both directions: UpdateData(true) reads the controls into the store, UpdateData(false)
// shows the store in the controls.
void CZRPCICPMParamPage::DoDataExchange(CDataExchange* dx) { fields_.exchange(dx, store_.general, store_.misc); }

bool CZRPCICPMParamPage::OnInitDialog() {
  // Both loads come before the base OnInitDialog, which fills the controls from the store. Loaded
  // later, the values would not be on screen.
  store_.load(PAGE_CPM);
  store_.loadMisc();
  CPropertyPage::OnInitDialog();
  ModifiedOnEveryChange();
  WireApplyToAll(saveCpm);
  // Setting controls from code does not raise the user-edit signals, so the handler itself
  // unchecks "Apply to all devices" and marks the page modified.
  OnButton(IDC_CPM_DEFAULTS, [this] {
    store_.setDefaults(PAGE_CPM);
    UpdateData(false);
    CheckDlgButton(IDC_APPLY_ALL, 0);
    SetModified(true);
  });
  return true;
}

bool CZRPCICPMParamPage::OnApply() {
  // A field that fails validation stops here: nothing is written and the page stays modified.
  if (!UpdateData(true)) return false;
  return Applied(saveCpm(store_));
}

// ---- Parameters ----------------------------------------------------------------

CZRPCIParamPage::CZRPCIParamPage(CBoardParameters& store) : CPciPage(107, "Parameters", store), fields_(kParamFields) {}

void CZRPCIParamPage::CreateControls(QDialog& window) {
  new QVBoxLayout(&window);
  fields_.create(window);
  addButtons(window, {{IDC_ADVANCED, "&Advanced"}, {IDC_DEFAULTS, "Defaults"}});
}

void CZRPCIParamPage::DoDataExchange(CDataExchange* dx) { fields_.exchange(dx, store_.general, store_.misc); }

bool CZRPCIParamPage::OnInitDialog() {
  // The same group as on the CPM page. No misc is loaded, as no row of kParamFields is a MiscEdit.
  store_.load(PAGE_CPM);
  CPropertyPage::OnInitDialog();
  ModifiedOnEveryChange();
  WireApplyToAll([](CBoardParameters& s) { return s.save(PAGE_CPM); });
  OnButton(IDC_DEFAULTS, [this] {
    // PAGE_DEFAULTS is the group to reset, whereas loading and saving on this page use PAGE_CPM.
    store_.setDefaults(PAGE_DEFAULTS);
    UpdateData(false);
    CheckDlgButton(IDC_APPLY_ALL, 0);
    SetModified(true);
  });
  OnButton(IDC_ADVANCED, [this] {
    // The page's controls go into the store before the dialog opens, and invalid input keeps it
    // from opening. Afterwards the page is filled again from the store, which the dialog may have
    // changed.
    if (!UpdateData(true)) return;
    CZRPCIAdvancedDialog advanced(store_, GetSafeHwnd());
    advanced.DoModal();
    UpdateData(false);
  });
  return true;
}

bool CZRPCIParamPage::OnApply() {
  if (!UpdateData(true)) return false;
  return Applied(store_.save(PAGE_CPM));
}

// ---- Advanced ------------------------------------------------------------------

CZRPCIAdvancedDialog::CZRPCIAdvancedDialog(CBoardParameters& store, QWidget* parent)
    : CDialog(130, parent), store_(store), fields_(kAdvancedFields) {}

void CZRPCIAdvancedDialog::CreateControls(QDialog& window) {
  window.setWindowTitle("Parameters Advanced");
  new QVBoxLayout(&window);
  fields_.create(window);
  addButtons(window, {{IDC_ADVANCED_APPLY, "&Apply"}, {IDOK, "&Close"}, {IDC_ADVANCED_DEFAULTS, "&Defaults"}});
}

void CZRPCIAdvancedDialog::DoDataExchange(CDataExchange* dx) { fields_.exchange(dx, store_.general, store_.misc); }

// The dialog starts with nothing to apply: Apply is disabled and "Apply to all devices" is
// checked. The first user edit reverses both through Changed.
bool CZRPCIAdvancedDialog::OnInitDialog() {
  store_.load(PAGE_PARAMS);
  CDialog::OnInitDialog();
  QWidget* window = GetSafeHwnd();
  CheckDlgButton(IDC_APPLY_ALL, 1);
  EnableDlgItem(IDC_ADVANCED_APPLY, false);
  // textEdited and clicked fire for user input only, so UpdateData(false) does not count as a
  // change. Combo boxes need no connection because kAdvancedFields has none.
  for (auto* e : window->findChildren<QLineEdit*>())
    QObject::connect(e, &QLineEdit::textEdited, e, [this] { Changed(); });
  // The checkable test leaves out push buttons such as Apply and Close. The "Apply to all devices"
  // box is left out too, or Changed would uncheck it on its own click.
  for (auto* b : window->findChildren<QAbstractButton*>())
    if (b->isCheckable() && b->objectName() != QString::number(IDC_APPLY_ALL))
      QObject::connect(b, &QAbstractButton::clicked, b, [this] { Changed(); });
  // Apply stays enabled when validation or the write fails, so the user can try again.
  OnButton(IDC_ADVANCED_APPLY, [this] {
    if (Save()) EnableDlgItem(IDC_ADVANCED_APPLY, false);
  });
  OnButton(IDC_ADVANCED_DEFAULTS, [this] {
    store_.setDefaults(PAGE_PARAMS);
    UpdateData(false);
    // Defaults are set from code and raise no edit signal, hence the direct call.
    Changed();
  });
  // Here the controls must pass validation before any board is written. The store is then saved
  // under each existing board key in turn.
  OnButton(IDC_APPLY_ALL, [this] {
    if (UpdateData(true)) saveForAllBoards(store_, [](CBoardParameters& s) { return s.save(PAGE_PARAMS); });
  });
  return true;
}

// Once a value differs from what was last saved, the boards can no longer be shown as equal, so
// the check is cleared along with enabling Apply.
void CZRPCIAdvancedDialog::Changed() {
  EnableDlgItem(IDC_ADVANCED_APPLY, true);
  CheckDlgButton(IDC_APPLY_ALL, 0);
}

// The order matters: save must see the values UpdateData has just read, and it is skipped when
// they are refused.
bool CZRPCIAdvancedDialog::Save() { return UpdateData(true) && store_.save(PAGE_PARAMS); }

// The button labelled Close has the id IDOK, so closing with it also saves. If that fails, the
// dialog stays open with the input intact.
void CZRPCIAdvancedDialog::OnOK() {
  if (Save()) EndDialog(IDOK);
}

}  // namespace kl::applet::pci
