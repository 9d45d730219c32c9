/*
 * Drives six property pages from tables instead of page-specific code. A field table says which
 * control edits which parameter, a FieldPageSpec joins that table to a page's template and
 * defaults, and CFieldsPage hands it to a ParamFields object that creates the controls and moves
 * the values. The values live in the sheet's shared IsaParameters images: UpdateData(true) takes
 * edits from the controls into an image, and Apply writes the image to storage.
 */
#include "field_pages.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace kl::applet::isa {
namespace {

using K = FieldKind;

// The coding formats, valued by their index into the drivers' format table.
constexpr ListEntry kFormatList[] = {
    {"Undefined", -1},      {"OKI ADPCM 6K", 0},    {"OKI ADPCM 8K", 1},    {"PCM U-Law", 2},
    {"PCM A-Law", 3},       {"Linear", 4},          {"CCITT ADPCM 32K", 5}, {"CCITT ADPCM 40K", 6},
    {"CCITT ADPCM 24K", 7}, {"CCITT ADPCM 16K", 8}, {"G722", 10},           {"WAV", 11},
};

// Control ids have to be unique within one page but not across pages: 1065 is Default Format here
// and Moni Busy Trunk on the CPM page. The three Bit rows share truncate_mask and differ by bit
// number, so their states are stored together in one field.
const ParamField kGeneralFields[] = {
    {.kind = K::Combo,
     .id = 1064,
     .label = "Override Format",
     .index = override_format,
     .list = kFormatList,
     .enabled = false},
    {.kind = K::Combo, .id = 1065, .label = "Default Format", .index = default_format, .list = kFormatList},
    {.kind = K::Edit, .id = 1032, .label = "Volume (db)", .index = volume, .minimum = -38, .maximum = 12},
    {.kind = K::Edit, .id = 1029, .label = "Gain (db)", .index = gain, .minimum = -38, .maximum = 12},
    {.kind = K::Edit, .id = 1030, .label = "Echo Cancel", .index = echo_cancel},
    {.kind = K::Bit, .id = 1079, .label = "Truncate Silence", .index = truncate_mask, .bit = 0},
    {.kind = K::Bit, .id = 1080, .label = "Truncate DTMF", .index = truncate_mask, .bit = 1},
    {.kind = K::Bit, .id = 1081, .label = "Truncate CPM", .index = truncate_mask, .bit = 2},
    {.kind = K::Radio,
     .id = 1070,
     .label = "U-Law",
     .index = signal_format,
     .id2 = 1068,
     .label2 = "A-Law",
     .group = "Signal Format"},
};
const ParamField kRingFields[] = {
    {.kind = K::Edit, .id = 1034, .label = "Ring On (ms)", .index = ring_on_time},
    {.kind = K::Edit, .id = 1035, .label = "Ring Off (ms)", .index = ring_off_time},
    {.kind = K::Radio,
     .id = 1067,
     .label = "Trailing",
     .index = ring_trigger,
     .id2 = 1068,
     .label2 = "Leading",
     .group = "Ring Edge"},
};
const ParamField kDtmfFields[] = {
    {.kind = K::Edit, .id = 1039, .label = "DTMF On (ms)", .index = dtmf_on_time},
    {.kind = K::Edit, .id = 1040, .label = "DTMF Off (ms)", .index = dtmf_off_time},
    {.kind = K::Edit, .id = 1041, .label = "DTMF Digit (ms)", .index = dtmf_digit_time},
    {.kind = K::Edit, .id = 1042, .label = "Pulse On (ms)", .index = pulse_on},
    {.kind = K::Edit, .id = 1043, .label = "Pulse Off (ms)", .index = pulse_off},
};
const ParamField kLoopFields[] = {
    {.kind = K::Edit, .id = 1045, .label = "Loop Min (ms)", .index = loop_deglitch},
    {.kind = K::Edit, .id = 1047, .label = "Loop Start Delay", .index = loop_delay, .enabled = false},
    {.kind = K::Check, .id = 1069, .label = "Loop Reversal", .index = loop_reversal},
};
// The first two rows carry no index, so their kind alone selects the parameter. Edit rows index
// the general image and MiscEdit rows the misc image, which is why this page's spec sets usesMisc.
const ParamField kActivityFields[] = {
    {.kind = K::ActMinSilence, .id = 1050, .label = "Min Silence (ms)"},
    {.kind = K::ActMinNoise, .id = 1100, .label = "Min Noise (ms)", .minimum = 0, .maximum = 60000},
    {.kind = K::Edit, .id = 1107, .label = "Activity Threshold High", .index = act_thresh_hi},
    {.kind = K::Edit, .id = 1108, .label = "Activity Threshold Low", .index = act_thresh_lo},
    {.kind = K::MiscEdit, .id = 1048, .label = "Base Threshhold", .index = base_threshold, .enabled = false},
    {.kind = K::MiscEdit, .id = 1049, .label = "Max Activity Value", .index = max_activity_value, .enabled = false},
};
// The two Cur Voice rows are hidden, yet Use Defaults still resets their parameters to 80 through
// kCpmMiscDefaults.
const ParamField kCpmFields[] = {
    {.kind = K::Combo, .id = 1061, .label = "CPM Default", .index = cpm_default, .list = kCpmModeList},
    {.kind = K::Combo, .id = 1066, .label = "CPM Play", .index = cpm_play, .list = kCpmModeList},
    {.kind = K::Combo, .id = 1063, .label = "Moni Busy", .index = moni_busy, .list = kMonitorList},
    {.kind = K::Combo, .id = 1065, .label = "Moni Busy Trunk", .index = moni_busy_trunk, .list = kMonitorList},
    {.kind = K::Combo, .id = 1064, .label = "Moni Dial", .index = moni_dial, .list = kMonitorList},
    {.kind = K::Combo, .id = 1067, .label = "Ignore Chars", .index = ignore_chars, .list = kIgnoreCharsList},
    {.kind = K::Edit, .id = 1047, .label = "Start Delay", .index = cpm_start_delay},
    {.kind = K::Edit, .id = 1056, .label = "Max Signal", .index = max_sig_time},
    {.kind = K::Edit, .id = 1034, .label = "Max Silence", .index = max_sil_time},
    {.kind = K::Edit, .id = 1057, .label = "Min Rings", .index = min_rings_no_answer},
    {.kind = K::Check, .id = 1060, .label = "Dial Wait", .index = dial_wait},
    {.kind = K::MiscEdit, .id = 1106, .label = "Silence Duration", .index = silence_duration},
    {.kind = K::MiscEdit, .id = 1104, .label = "Answering m/c Duration", .index = answering_machine_duration},
    {.kind = K::MiscEdit, .id = 1102, .label = "Cur Voice", .index = voice_min_1, .visible = false},
    {.kind = K::MiscEdit, .id = 1103, .label = "Cur Voice", .index = voice_min_2, .visible = false},
    {.kind = K::Unstored, .id = 1101, .label = "Media Filter", .minimum = 0, .maximum = 8191, .enabled = false},
};

// These values repeat what miscDefaults() gives the same fields. Change both together, or the
// button and a first load will produce different settings.
constexpr std::pair<MiscField, unsigned> kActivityMiscDefaults[] = {{base_threshold, 70}, {max_activity_value, 200}};
constexpr std::pair<MiscField, unsigned> kCpmMiscDefaults[] = {
    {answering_machine_duration, 640}, {voice_min_2, 80}, {voice_min_1, 80}, {silence_duration, 800}};

// CFieldsPage keeps a reference to its spec, so the specs need static storage. A spec with a
// miscDefaults list also needs usesMisc true, because Use Defaults writes the whole misc image and
// that image has to be loaded first.
const FieldPageSpec kGeneralPage{133, "General", "CPropertyPageGeneral", kGeneralFields, false, {}};
const FieldPageSpec kRingPage{134, "Ring", "CPropPageRing", kRingFields, false, {}};
const FieldPageSpec kDtmfPage{135, "DTMF", "CDTMFPropPage", kDtmfFields, false, {}};
const FieldPageSpec kLoopPage{136, "Loop", "CPropPageLoop", kLoopFields, false, {}};
const FieldPageSpec kActivityPage{137, "Activity", "CPropPageActivity", kActivityFields, true, kActivityMiscDefaults};
const FieldPageSpec kCpmPage{139, "CPM", "CPropPageCPM", kCpmFields, true, kCpmMiscDefaults};

}  // namespace

CFieldsPage::CFieldsPage(const FieldPageSpec& spec, IsaParameters& parameters)
    : CIsaPage(spec.templateId, spec.caption, spec.className, parameters), spec_(spec), fields_(spec.fields) {}

// The layout is installed on the window before fields_.create runs, since create receives the
// window and not the layout.
void CFieldsPage::CreateControls(QDialog& window) {
  auto* layout = new QVBoxLayout(&window);
  fields_.create(window);
  layout->addWidget(Control(IDC_USE_DEFAULTS, new QPushButton("Use Defaults", &window)));
  layout->addStretch();
}

// Serves both directions, as dx decides whether controls or images are the source. Both images are
// passed on all six pages, and the kind of a row decides which one it uses.
void CFieldsPage::DoDataExchange(CDataExchange* dx) { fields_.exchange(dx, parameters_.general, parameters_.misc); }

bool CFieldsPage::OnInitDialog() {
  // The load comes before the base OnInitDialog, which fills the controls from the images; later,
  // the page would open with the values from before the load.
  if (spec_.usesMisc) parameters_.loadMisc();
  CPropertyPage::OnInitDialog();
  OnButton(IDC_USE_DEFAULTS, [this] { UseDefaults(); });
  ModifiedOnEveryChange();
  return true;
}

bool CFieldsPage::OnApply() {
  if (!UpdateData(true)) return false;
  bool written = parameters_.writeGeneral() == 1;
  // writeMisc stands left of && so that it runs even when the general write failed. With general
  // failed and misc written, the result is false, and Applied reports the error and leaves the
  // page modified.
  if (spec_.usesMisc) written = parameters_.writeMisc() == 1 && written;
  return Applied(written);
}

// The two images are treated differently: general defaults stay in memory until Apply, while misc
// defaults go to storage at once. The page is therefore marked modified even after the misc write.
void CFieldsPage::UseDefaults() {
  fields_.setGeneralDefaults(parameters_.general);
  if (!spec_.miscDefaults.empty()) {
    for (auto [field, value] : spec_.miscDefaults) parameters_.misc.set(field, value);
    parameters_.writeMisc();
  }
  UpdateData(false);
  SetModified(true);
}

// The subclasses differ in nothing but the spec they pass, so a new page of this sort needs a
// field table, a spec and a constructor like these.
CPropertyPageGeneral::CPropertyPageGeneral(IsaParameters& parameters) : CFieldsPage(kGeneralPage, parameters) {}
CPropPageRing::CPropPageRing(IsaParameters& parameters) : CFieldsPage(kRingPage, parameters) {}
CDTMFPropPage::CDTMFPropPage(IsaParameters& parameters) : CFieldsPage(kDtmfPage, parameters) {}
CPropPageLoop::CPropPageLoop(IsaParameters& parameters) : CFieldsPage(kLoopPage, parameters) {}
CPropPageActivity::CPropPageActivity(IsaParameters& parameters) : CFieldsPage(kActivityPage, parameters) {}
CPropPageCPM::CPropPageCPM(IsaParameters& parameters) : CFieldsPage(kCpmPage, parameters) {}

}  // namespace kl::applet::isa
