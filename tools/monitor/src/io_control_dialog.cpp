/*
 * Edits the control block of a play or a record operation. The mode decides which of the two
 * blocks in the media defaults is used and which controls make sense. OnInitDialog copies that
 * block into m_io, DoDataExchange works on the copy, and only OnOK writes back, so cancelling
 * leaves the defaults as they were. The two check box groups bypass m_io on the way back: their
 * masks are read straight from the boxes into the block.
 */
#include "io_control_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstring>

#include "channel_state.h"
#include "dialog_buttons.h"
#include "kl/packed.h"
#include "mask_boxes.h"
#include "media_controls.h"
#include "media_defaults.h"

namespace {

struct BlockField {
  unsigned id;
  const char* label;
  kl::PackedField<KL_IO_CONTROL, uint32_t> field;
};
constexpr BlockField kBlockFields[] = {
    {1057, "Max Time", KL_PACKED_FIELD(KL_IO_CONTROL, MaxTime)},
    {1058, "Max Bytes", KL_PACKED_FIELD(KL_IO_CONTROL, MaxBytes)},
    {1055, "Max Silence", KL_PACKED_FIELD(KL_IO_CONTROL, MaxSilence)},
    {1056, "Max Noise", KL_PACKED_FIELD(KL_IO_CONTROL, MaxNoise)},
    {1037, "CPM mode", KL_PACKED_FIELD(KL_IO_CONTROL, CpmMode)},
    {1062, "Max Digits", KL_PACKED_FIELD(KL_IO_CONTROL, MaxDigits)},
    {1061, "Inter-Digit Time", KL_PACKED_FIELD(KL_IO_CONTROL, DigitTime)},
    {1025, "Tone Duration", KL_PACKED_FIELD(KL_IO_CONTROL, ToneDuration)},
};
// Kept out of the table above because it is exchanged and saved only in the record modes; its
// value lives in the block's Reserved0 field.
constexpr BlockField kPreNoiseField{1290, "Pre Noise Duration", KL_PACKED_FIELD(KL_IO_CONTROL, Reserved0)};
constexpr unsigned kMaxNoiseEdit = 1056;
constexpr unsigned kMaxNoiseLabel = 1213;
constexpr unsigned kEndDigitCombo = 1063;
constexpr int kNoEndDigit = 17;  // "NONE", the combo's last entry
// Stored when no end digit is chosen. It fails the below 0x80 test in OnInitDialog, so it is read
// back as "NONE".
constexpr uint32_t kNoEndDigitChar = 0xFFFFFFFF;

// Each row ties one bit of StartControl to a check box: Prompt Tone and Noise Start together make
// 0x12.
constexpr MaskBox kStartBoxes[] = {
    {0x2, 1059, "Prompt Tone"},    {0x4, 1060, "Inter Digit Delay"}, {0x10, 1026, "Noise Start"},
    {0x20, 1027, "Loop On Start"}, {0x40, 1170, "No AGC"},           {0x80, 1024, "Alert Tone"},
};
// The start boxes a play has no use for.
constexpr unsigned kRecordOnlyBoxes[] = {1170, 1024, 1027, 1026};

// The sixteen digit rows use each bit of a 16-bit mask once; "None" has mask 0 and so stands for
// no bit.
constexpr MaskBox kDigitBoxes[] = {
    {0x1, 1051, "d"},    {0x2, 1039, "1"},   {0x4, 1040, "2"},    {0x8, 1041, "3"},    {0x10, 1042, "4"},
    {0x20, 1043, "5"},   {0x40, 1044, "6"},  {0x80, 1045, "7"},   {0x100, 1046, "8"},  {0x200, 1047, "9"},
    {0x400, 1038, "0"},  {0x800, 1052, "*"}, {0x1000, 1054, "#"}, {0x2000, 1048, "a"}, {0x4000, 1049, "b"},
    {0x8000, 1050, "c"}, {0, 1089, "None"},
};

}  // namespace

CIoControlDlg::CIoControlDlg(MediaDefaults& media, QWidget* parent) : CDialog(105, parent), media_(media) {}

bool CIoControlDlg::RecordMode() const { return m_mode == kOpRecordFile || m_mode == kOpRecordBuffer; }

// Returns a reference to the shared defaults, so writing through it takes effect at once. Any mode
// that is not a record mode gets the play block.
KL_IO_CONTROL& CIoControlDlg::Block() { return RecordMode() ? media_.recordControl : media_.playControl; }

void CIoControlDlg::CreateControls(QDialog& w) {
  w.setWindowTitle(m_caption);
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  for (const BlockField& f : kBlockFields) {
    // This label gets an id of its own so that OnInitDialog can disable it together with its edit.
    if (f.id == kMaxNoiseEdit)
      form->addRow(Label(kMaxNoiseLabel, f.label, &w), Control(f.id, new QLineEdit(&w)));
    else
      form->addRow(f.label, Control(f.id, new QLineEdit(&w)));
    if (f.id == 1062) form->addRow("End Digit", Control(kEndDigitCombo, new QComboBox(&w)));
  }
  form->addRow(kPreNoiseField.label, Control(kPreNoiseField.id, new QLineEdit(&w)));
  layout->addLayout(form);
  auto* start = new QGroupBox("Start Control", &w);
  auto* startLayout = new QVBoxLayout(start);
  for (const MaskBox& box : kStartBoxes) startLayout->addWidget(Control(box.id, new QCheckBox(box.text, start)));
  layout->addWidget(start);
  auto* digits = new QGroupBox("Digit Mask", &w);
  auto* digitLayout = new QGridLayout(digits);
  int i = 0;
  for (const MaskBox& box : kDigitBoxes) {
    digitLayout->addWidget(Control(box.id, new QCheckBox(box.text, digits)), i / 6, i % 6);
    ++i;
  }
  layout->addWidget(digits);
  auto* end = Item<QComboBox>(kEndDigitCombo);
  QObject::connect(end, &QComboBox::activated, end,
                   [this](int index) { m_endDigitIndex = index >= 0 && index < kNoEndDigit ? index : -1; });
  AddOkCancel(w, layout);
}

bool CIoControlDlg::OnInitDialog() {
  if (!RecordMode()) {
    for (unsigned id : kRecordOnlyBoxes) ShowDlgItem(id, false);
    EnableDlgItem(kMaxNoiseEdit, false);
    EnableDlgItem(kMaxNoiseLabel, false);
    // The pre-noise time is a record's alone.
    EnableDlgItem(kPreNoiseField.id, false);
  }
  // The list must be filled before an exchange can select a position in it.
  auto* end = Item<QComboBox>(kEndDigitCombo);
  end->clear();
  for (int i = 0; i < kNoEndDigit; ++i) end->addItem(QString(QChar(m_digitChars[i])));
  end->addItem("NONE");

  // A working copy: a failed or cancelled edit never reaches the shared block.
  m_io = Block();
  ShowMask(*this, kStartBoxes, m_io.StartControl);
  ShowMask(*this, kDigitBoxes, m_io.DigitMask);
  m_endDigitIndex = -1;
  // The range test comes before the cast to char, so 0xFFFFFFFF or any value wider than a
  // character cannot match by its low bits. Zero is left out because strchr would find the
  // string's terminator.
  if (m_io.TermDigit != 0 && m_io.TermDigit < 0x80) {
    if (const char* at = std::strchr(m_digitChars, char(m_io.TermDigit))) m_endDigitIndex = int(at - m_digitChars);
  }
  switch (m_mode) {
    case kOpPlayFile:
      m_caption = "Structure for Playing File";
      break;
    case kOpPlayBuffer:
      m_caption = "Structure for Playing Buffer";
      break;
    case kOpRecordFile:
      m_caption = "Structure for Recording File";
      break;
    case kOpRecordBuffer:
      m_caption = "Structure for Recording Buffer";
      break;
    // Any other mode keeps the caption that was set before opening.
    default:
      break;
  }
  SetWindowText(m_caption);
  return CDialog::OnInitDialog();
}

namespace {

// A field of the packed record, exchanged through a copy of its value.
void ExchangeField(CDataExchange* dx, const BlockField& f, KL_IO_CONTROL& io) {
  // The exchange needs a plain variable to refer to, which a packed field may not provide because
  // of its alignment. When values go to the controls, the write back below stores the same value
  // again.
  uint32_t value = kl::get(io, f.field);
  DDX_Text(dx, f.id, value);
  kl::set(io, f.field, value);
}

}  // namespace

void CIoControlDlg::DoDataExchange(CDataExchange* dx) {
  for (const BlockField& f : kBlockFields) ExchangeField(dx, f, m_io);
  if (RecordMode()) ExchangeField(dx, kPreNoiseField, m_io);
  // The position is derived from the index before each exchange, so -1 selects "NONE" at 17. When
  // the controls are being read, the exchange then replaces it with the list's own position.
  endDigitPosition_ = m_endDigitIndex < 0 ? kNoEndDigit : m_endDigitIndex;
  DDX_CBIndex(dx, kEndDigitCombo, endDigitPosition_);
}

void CIoControlDlg::OnOK() {
  // If a field cannot be read, the dialog stays open and the shared block is still unchanged.
  if (!UpdateData(true)) return;
  // Turns the list position back into an index: 0 to 16 are kept, while 17 and an empty selection
  // become -1.
  m_endDigitIndex = endDigitPosition_ >= 0 && endDigitPosition_ < kNoEndDigit ? endDigitPosition_ : -1;
  KL_IO_CONTROL& io = Block();
  // Copies field by field instead of assigning m_io whole, so members of the block that have no
  // control here are not written.
  for (const BlockField& f : kBlockFields) kl::set(io, f.field, kl::get(m_io, f.field));
  if (RecordMode()) kl::set(io, kPreNoiseField.field, kl::get(m_io, kPreNoiseField.field));
  // The step through uint8_t keeps a character from being sign-extended when it is widened to 32
  // bits.
  io.TermDigit = m_endDigitIndex < 0 ? kNoEndDigitChar : uint32_t(uint8_t(m_digitChars[m_endDigitIndex]));
  io.StartControl = MaskFromBoxes(*this, kStartBoxes, 0);
  // The narrowing loses nothing, as the highest digit bit is 0x8000.
  io.DigitMask = uint16_t(MaskFromBoxes(*this, kDigitBoxes, 0));
  EndDialog(IDOK);
}
