/*
 * Starts voice plays and records on the current channel, from a file, the application's buffer or
 * a list of five phrase files, and edits the control blocks those calls send. A menu command syncs
 * the channel, then runs a modal dialog over the shared media defaults. The dialogs load from
 * these defaults on opening and write back to them when confirmed, so the control-block dialog,
 * opened from either of the others, changes what their next start sends. A start the driver
 * accepts becomes the channel's operation, and a refused one restores the hook state. Modes must
 * be set before a dialog is shown.
 */
#include "media_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "channel_book.h"
#include "commands.h"
#include "dialog_buttons.h"
#include "dialog_commands.h"
#include "kl/packed.h"
#include "mask_boxes.h"
#include "replaced_recording.h"
#include "ui/ui_services.h"
#include "voice_formats.h"

namespace {

constexpr uint32_t kPending = 997;
// A pending result counts as a start just as 0 does, so callers set the channel's operation for
// both. Any other value is a refusal.
bool Accepted(uint32_t result) { return result == 0 || result == kPending; }

// The media dialog.
constexpr unsigned kFormatCombo = 1014;
constexpr unsigned kOffsetEdit = 1030;
constexpr unsigned kFormatLabel = 1028;
constexpr unsigned kValueEdit = 1029;
constexpr unsigned kValueLabel = 1027;
constexpr unsigned kOffsetLabel = 1026;
// Control numbers need to be unique only within one dialog: 1025 is this button here and the tone
// duration edit in the control-block dialog.
constexpr unsigned kAdvanced = 1025;
// A record's name goes to the library as a text of at most this many characters.
constexpr int kMaxFileName = 127;

// The control-block dialog.
struct BlockField {
  unsigned id;
  const char* label;
  kl::PackedField<KL_IO_CONTROL, uint32_t> field;
};
// This table drives the creation of the edits, their exchange and the write-back on OK, so a row
// added here takes part in all three. Its order is the order on screen.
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
// Kept out of the table because it is exchanged and saved only in the record modes.
constexpr BlockField kPreNoiseField{1290, "Pre Noise Duration", KL_PACKED_FIELD(KL_IO_CONTROL, Reserved0)};
constexpr unsigned kMaxNoiseEdit = 1056;
// This label has its own number so that it can be disabled together with its edit.
constexpr unsigned kMaxNoiseLabel = 1213;
constexpr unsigned kEndDigitCombo = 1063;
// Also the number of characters in m_digitChars, which fill positions 0 to 16: '1' is at 0, '#' at
// 11 and '@' at 16. The two must change together, or "NONE" and a real digit would be confused.
constexpr int kNoEndDigit = 17;  // "NONE", the combo's last entry
// Lies outside the range accepted when the block is loaded, so a block saved without an end digit
// opens on "NONE" again.
constexpr uint32_t kNoEndDigitChar = 0xFFFFFFFF;

constexpr MaskBox kStartBoxes[] = {
    {0x2, 1059, "Prompt Tone"},    {0x4, 1060, "Inter Digit Delay"}, {0x10, 1026, "Noise Start"},
    {0x20, 1027, "Loop On Start"}, {0x40, 1170, "No AGC"},           {0x80, 1024, "Alert Tone"},
};
// The start boxes a play has no use for.
constexpr unsigned kRecordOnlyBoxes[] = {1170, 1024, 1027, 1026};

// One bit for each digit, with "None" carrying no bit. Ticking "1" and "#" stands for 0x2 and
// 0x1000, together 0x1002.
constexpr MaskBox kDigitBoxes[] = {
    {0x1, 1051, "d"},    {0x2, 1039, "1"},   {0x4, 1040, "2"},    {0x8, 1041, "3"},    {0x10, 1042, "4"},
    {0x20, 1043, "5"},   {0x40, 1044, "6"},  {0x80, 1045, "7"},   {0x100, 1046, "8"},  {0x200, 1047, "9"},
    {0x400, 1038, "0"},  {0x800, 1052, "*"}, {0x1000, 1054, "#"}, {0x2000, 1048, "a"}, {0x4000, 1049, "b"},
    {0x8000, 1050, "c"}, {0, 1089, "None"},
};

// The Play Index File dialog.
constexpr unsigned kIndexFormatCombo = 1229;
constexpr unsigned kIndexCombo = 1225;
constexpr unsigned kIndexNameEdit = 1226;
constexpr unsigned kIndexOffsetEdit = 1030;
constexpr unsigned kBrowse = 1227;
constexpr unsigned kIndexAdvanced = 1230;
constexpr unsigned kUpdate = 1232;
// Must equal the size of the name and offset arrays in the media defaults, which are indexed up to
// this bound.
constexpr int kIndexEntries = 5;

std::span<const VoiceFormat> FormatsOf(int mode) {
  switch (mode) {
    case kOpRecordFile:
      return RecordFileFormats();
    case kOpPlayFile:
      return PlayFileFormats();
    default:
      return BufferFormats();
  }
}

// Entries go in in list order, so a combo position is also a position in the span, which
// ChosenFormat and the index dialog rely on. Clearing first keeps a second fill from doubling the
// entries.
void FillFormats(QComboBox* combo, std::span<const VoiceFormat> formats) {
  combo->clear();
  for (const VoiceFormat& f : formats) combo->addItem(f.name, QVariant::fromValue(f.code));
}

QLabel* Label(unsigned id, const QString& text, QWidget* parent) { return Control(id, new QLabel(text, parent)); }

// The sync comes first because the voice check needs the channel it returns. When that check
// fails, no dialog appears. The buffer commands ask for the check and the file commands do not.
void MediaDialog(ChanscopeCommands& commands, ChannelBook& app, int mode, bool voiceOnly) {
  const int n = commands.Sync();
  if (voiceOnly && !commands.VoiceChecked(n)) return;
  CMediaDlg dlg(app, app.m_mediaDefaults, app.m_recordBuffer, app.FrameWindow());
  dlg.SetMode(mode);
  dlg.DoModal();
}

void PlayIndexDialog(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Sync();
  CPlayIndexDlg dlg(app, app.m_mediaDefaults, app.FrameWindow());
  dlg.DoModal();
}

}  // namespace

// The handlers hold both objects by reference, so commands and app must stay alive for as long as
// a command can be run.
void AddMediaCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_PLAY_FILE, [&commands, &app] { MediaDialog(commands, app, kOpPlayFile, false); });
  commands.Add(ID_PLAY_BUFFER, [&commands, &app] { MediaDialog(commands, app, kOpPlayBuffer, true); });
  commands.Add(ID_RECORD_FILE, [&commands, &app] { MediaDialog(commands, app, kOpRecordFile, false); });
  commands.Add(ID_RECORD_BUFFER, [&commands, &app] { MediaDialog(commands, app, kOpRecordBuffer, true); });
  commands.Add(ID_PLAY_INDEX_FILE, [&commands, &app] { PlayIndexDialog(commands, app); });
}

// ---- Media dialog ----------------------------------------------------------------

CMediaDlg::CMediaDlg(ChannelRows& rows, MediaDefaults& media, ::RecordBuffer& buffer, QWidget* parent)
    : CDialog(119, parent), rows_(rows), media_(media), recordBuffer_(buffer) {}

bool CMediaDlg::FileMode() const { return m_mode == kOpPlayFile || m_mode == kOpRecordFile; }

void CMediaDlg::CreateControls(QDialog& w) {
  w.setWindowTitle(m_caption);
  auto* layout = new QVBoxLayout(&w);
  auto* grid = new QGridLayout;
  grid->addWidget(Label(kFormatLabel, "", &w), 0, 0);
  grid->addWidget(Control(kFormatCombo, new QComboBox(&w)), 0, 1);
  grid->addWidget(Label(kValueLabel, "", &w), 1, 0);
  grid->addWidget(Control(kValueEdit, new QLineEdit(&w)), 1, 1);
  grid->addWidget(Label(kOffsetLabel, m_offsetLabel, &w), 2, 0);
  grid->addWidget(Control(kOffsetEdit, new QLineEdit(&w)), 2, 1);
  layout->addLayout(grid);
  AddButtonRow(w, layout, {{IDOK, "OK"}, {IDCANCEL, "Cancel"}, {kAdvanced, "&Advanced"}});
  // The mode is passed on so that the advanced dialog picks the same block, play or record, that
  // this dialog will send.
  OnButton(kAdvanced, [this] {
    CIoControlDlg advanced(media_, Window());
    advanced.SetMode(m_mode);
    advanced.DoModal();
  });
}

bool CMediaDlg::OnInitDialog() {
  const MediaDefaults& media = media_;
  // Bound by reference to the shared block and only read here. The dialog's own changes reach it
  // on OK.
  const KL_IO_CONTROL& io =
      m_mode == kOpRecordFile || m_mode == kOpRecordBuffer ? media.recordControl : media.playControl;
  switch (m_mode) {
    case kOpPlayFile:
      m_caption = "Play File", m_formatLabel = "File Format";
      break;
    case kOpPlayBuffer:
      m_caption = "Play Buffer", m_formatLabel = "Data Format";
      break;
    case kOpRecordFile:
      m_caption = "Record File", m_formatLabel = "Data Format";
      break;
    case kOpRecordBuffer:
      m_caption = "Record Buffer", m_formatLabel = "Data Format";
      break;
    default:
      break;
  }
  // The second field has two meanings: a file's name, or a byte count taken from the block's
  // length. A stored length of 0 is shown as it is, but OK refuses it until at least 1 is typed.
  if (FileMode()) {
    m_valueLabel = "File Name";
    m_offsetLabel = "Start Offset";
    m_valueText = media.fileName;
    m_offsetText = QString::number(io.FileIndex);
  } else {
    m_valueLabel = "Buffer Size";
    m_offsetLabel = QString();
    m_valueText = QString::number(io.Length);
    ShowDlgItem(kOffsetEdit, false);
  }
  SetWindowText(m_caption);
  const std::span<const VoiceFormat> formats = FormatsOf(m_mode);
  FillFormats(Item<QComboBox>(kFormatCombo), formats);
  // Looked up in the same list that filled the combo, so the position found matches the entry
  // shown.
  m_formatIndex = FormatPosition(formats, io.FileType);
  return CDialog::OnInitDialog();
}

void CMediaDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kFormatLabel, m_formatLabel);
  DDX_Text(dx, kValueLabel, m_valueLabel);
  DDX_Text(dx, kOffsetLabel, m_offsetLabel);
  DDX_CBIndex(dx, kFormatCombo, m_formatIndex);
  DDX_Text(dx, kValueEdit, m_valueText);
  if (FileMode()) {
    DDV_MaxChars(dx, m_valueText, kMaxFileName);
    DDX_Text(dx, kOffsetEdit, m_offsetText);
    // Reads the offset edit again as a number, in the saving direction only. Without the guard,
    // opening the dialog would put offset_, still 0, over the stored offset's text.
    if (dx->m_bSaveAndValidate) {
      DDX_Text(dx, kOffsetEdit, offset_);
      DDV_MinMaxInt(dx, offset_, 0, INT_MAX);
    }
  } else if (dx->m_bSaveAndValidate) {
    DDX_Text(dx, kValueEdit, bufferSize_);
    // The range from 1 to INT_MAX rules out an empty buffer and lets the value be cast to uint32_t
    // unchanged.
    DDV_MinMaxInt(dx, bufferSize_, 1, INT_MAX);
  }
}

uint32_t CMediaDlg::ChosenFormat(uint32_t stored) const {
  const std::span<const VoiceFormat> formats = FormatsOf(m_mode);
  // The sign is tested before the cast, since -1 as size_t would be a huge position. With no valid
  // choice the block keeps the format it had.
  return m_formatIndex >= 0 && size_t(m_formatIndex) < formats.size() ? formats[size_t(m_formatIndex)].code : stored;
}

void CMediaDlg::OnOK() {
  // A rejected field keeps the dialog open with nothing stored or started. After this point the
  // dialog closes whatever the driver answers.
  if (!UpdateData(true)) return;
  switch (m_mode) {
    case kOpPlayFile:
      PlayFile();
      break;
    case kOpPlayBuffer:
      PlayBuffer();
      break;
    case kOpRecordFile:
      RecordFile();
      break;
    case kOpRecordBuffer:
      RecordBuffer();
      break;
    default:
      break;
  }
  EndDialog(IDOK);
}

void CMediaDlg::OnCancel() {
  // Cancelling restores the hook state just as a refused start does.
  rows_.RestoreHookState();
  CDialog::OnCancel();
}

void CMediaDlg::PlayFile() {
  KL_IO_CONTROL& io = media_.playControl;
  io.FileIndex = uint32_t(offset_);
  io.FileType = ChosenFormat(io.FileType);
  media_.fileName = m_valueText;
  const int channel = rows_.CurrentChannel();
  // The converted name is a temporary that lives until the end of this whole expression, so its
  // pointer is valid during the call and must not be kept afterwards.
  if (!Accepted(KLPlayFileA(channel, m_valueText.toLocal8Bit().constData(), &io))) {
    AfxMessageBox("KLPlayFile() Failed ..");
    rows_.RestoreHookState();
  } else {
    rows_.SetOperation(channel, kOpPlayFile);
  }
}

void CMediaDlg::PlayBuffer() {
  ::RecordBuffer& recorded = recordBuffer_;
  if (recorded.Recording()) {
    // The driver still writes into it: neither played nor touched.
    AfxMessageBox(QString("The Application Buffer is still being recorded on channel %1..").arg(recorded.Channel()));
    return;
  }
  // A buffer that exists but holds no recorded bytes is treated like a missing one, so no play of
  // length zero is requested.
  if (recorded.Empty() || recorded.RecordedBytes() == 0) {
    AfxMessageBox("No Message in Applicattion Buffer...");
    rows_.RestoreHookState();
    return;
  }
  KL_IO_CONTROL& io = media_.playControl;
  io.FileType = ChosenFormat(io.FileType);
  // The driver gets the application's own memory, not a copy. The length is the smaller of request
  // and record: 8000 asked for with 5000 recorded plays 5000.
  io.buffer = recorded.Data();
  // Never more than the record left in the buffer.
  io.Length = std::min(uint32_t(bufferSize_), recorded.RecordedBytes());
  const int channel = rows_.CurrentChannel();
  if (Accepted(KLPlayBuffer(channel, &io))) {
    rows_.SetOperation(channel, kOpPlayBuffer);
  } else {
    AfxMessageBox("KLPlayBuffer() Failed ..");
    rows_.RestoreHookState();
  }
}

void CMediaDlg::RecordFile() {
  KL_IO_CONTROL& io = media_.recordControl;
  io.FileIndex = uint32_t(offset_);
  io.FileType = ChosenFormat(io.FileType);
  media_.fileName = m_valueText;
  const int channel = rows_.CurrentChannel();
  // A record writes over a file in place: the old recording is set aside
  // and dropped only once the new one is taken.
  ReplacedRecording old(m_valueText);
  // The result is kept because the failure message shows it in hexadecimal, 31 as 0x1f.
  const uint32_t result = KLRecFileA(channel, m_valueText.toLocal8Bit().constData(), &io);
  if (!Accepted(result)) {
    AfxMessageBox(QString("KLRecFile() Failed with error..0x%1").arg(result, 0, 16));
    rows_.RestoreHookState();
  } else {
    // Called only after the driver has accepted the record, because from here on the old recording
    // is given up.
    old.Accept();
    rows_.SetOperation(channel, kOpRecordFile);
  }
}

void CMediaDlg::RecordBuffer() {
  ::RecordBuffer& buffer = recordBuffer_;
  // Tested before anything else, so that neither the buffer nor the record block changes under a
  // record that is still running.
  if (buffer.Recording()) {
    AfxMessageBox(QString("The Application Buffer is still being recorded on channel %1..").arg(buffer.Channel()));
    return;
  }
  KL_IO_CONTROL& io = media_.recordControl;
  io.FileType = ChosenFormat(io.FileType);
  if (!buffer.Allocate(uint32_t(bufferSize_))) AfxMessageBox("Not Enough Memory to Record...");
  const int channel = rows_.CurrentChannel();
  if (Accepted(buffer.Record(channel, io))) {
    rows_.SetOperation(channel, kOpRecordBuffer);
  } else {
    AfxMessageBox("KLRecBuffer() Failed ..");
    rows_.RestoreHookState();
  }
}

// ---- Control-block dialog ------------------------------------------------------

CIoControlDlg::CIoControlDlg(MediaDefaults& media, QWidget* parent) : CDialog(105, parent), media_(media) {}

bool CIoControlDlg::RecordMode() const { return m_mode == kOpRecordFile || m_mode == kOpRecordBuffer; }

// Returns a reference, so writing through it changes the shared defaults at once. OnInitDialog
// reads from it and OnOK writes to it; every mode but the two record modes gets the play block.
KL_IO_CONTROL& CIoControlDlg::Block() { return RecordMode() ? media_.recordControl : media_.playControl; }

void CIoControlDlg::CreateControls(QDialog& w) {
  w.setWindowTitle(m_caption);
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  for (const BlockField& f : kBlockFields) {
    if (f.id == kMaxNoiseEdit)
      form->addRow(Label(kMaxNoiseLabel, f.label, &w), Control(f.id, new QLineEdit(&w)));
    else
      form->addRow(f.label, Control(f.id, new QLineEdit(&w)));
    // Places the end digit combo directly below the Max Digits edit, whose number is 1062.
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
    // Six boxes to a row: box 7 goes to row 1, column 1, and the last of the 17, number 16, to row
    // 2, column 4.
    digitLayout->addWidget(Control(box.id, new QCheckBox(box.text, digits)), i / 6, i % 6);
    ++i;
  }
  layout->addWidget(digits);
  auto* end = Item<QComboBox>(kEndDigitCombo);
  // The activated signal comes from a user's choice and not from filling the combo in code, so
  // setting up the list leaves the stored index alone. Choosing "NONE", position 17, gives -1.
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
  auto* end = Item<QComboBox>(kEndDigitCombo);
  end->clear();
  for (int i = 0; i < kNoEndDigit; ++i) end->addItem(QString(QChar(m_digitChars[i])));
  end->addItem("NONE");

  // The controls work on this copy. Cancelling therefore leaves the shared block as it was, since
  // only OnOK writes back.
  m_io = Block();
  ShowMask(*this, kStartBoxes, m_io.StartControl);
  ShowMask(*this, kDigitBoxes, m_io.DigitMask);
  m_endDigitIndex = -1;
  // Zero is excluded because strchr would match the string's closing null and return position 17.
  // Values from 0x80 up are excluded because the cast to char could change them. For '#', 0x23,
  // the result is 11; a character not in the list leaves -1.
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
    default:
      break;
  }
  SetWindowText(m_caption);
  return CDialog::OnInitDialog();
}

namespace {

// A field of the packed record, exchanged through a copy of its value.
void ExchangeField(CDataExchange* dx, const BlockField& f, KL_IO_CONTROL& io) {
  uint32_t value = kl::get(io, f.field);
  // The direction of the exchange decides which way the value moves. When the controls are being
  // filled, the set below only puts the same value back.
  DDX_Text(dx, f.id, value);
  kl::set(io, f.field, value);
}

}  // namespace

void CIoControlDlg::DoDataExchange(CDataExchange* dx) {
  for (const BlockField& f : kBlockFields) ExchangeField(dx, f, m_io);
  if (RecordMode()) ExchangeField(dx, kPreNoiseField, m_io);
  // A combo position of -1 would show nothing selected, so "no end digit" is mapped to the "NONE"
  // entry. When saving, the exchange below then replaces this with the position in the combo.
  endDigitPosition_ = m_endDigitIndex < 0 ? kNoEndDigit : m_endDigitIndex;
  DDX_CBIndex(dx, kEndDigitCombo, endDigitPosition_);
}

void CIoControlDlg::OnOK() {
  if (!UpdateData(true)) return;
  m_endDigitIndex = endDigitPosition_ >= 0 && endDigitPosition_ < kNoEndDigit ? endDigitPosition_ : -1;
  KL_IO_CONTROL& io = Block();
  // Fields are copied one by one instead of assigning the whole record, so those without a control
  // here, such as the file type, length and buffer pointer, keep the values already in the block.
  for (const BlockField& f : kBlockFields) kl::set(io, f.field, kl::get(m_io, f.field));
  if (RecordMode()) kl::set(io, kPreNoiseField.field, kl::get(m_io, kPreNoiseField.field));
  // Going through uint8_t keeps the character from being sign-extended where char is signed. '1'
  // is stored as 0x31.
  io.TermDigit = m_endDigitIndex < 0 ? kNoEndDigitChar : uint32_t(uint8_t(m_digitChars[m_endDigitIndex]));
  io.StartControl = MaskFromBoxes(*this, kStartBoxes, 0);
  // The highest digit box is 0x8000, so the mask fits in 16 bits and the cast drops nothing from
  // the boxes.
  io.DigitMask = uint16_t(MaskFromBoxes(*this, kDigitBoxes, 0));
  EndDialog(IDOK);
}

// ---- Play Index File dialog ----------------------------------------------------

IndexFileList BuildIndexFileList(const std::array<QString, 5>& names, const std::array<int, 5>& offsets) {
  // Names are taken up to the first empty one and later ones are not looked at. With entries 0 and
  // 1 named and 2 empty, the list holds two entries plus the end entry, and complete is false.
  IndexFileList list;
  list.names.reserve(kIndexEntries);
  for (int i = 0; i < kIndexEntries; ++i) {
    if (names[size_t(i)].isEmpty()) {
      list.complete = false;
      break;
    }
    // The entries built below point into these strings. Adding a name after that could move the
    // strings and leave the pointers dangling, hence the two separate loops.
    list.names.push_back(names[size_t(i)].toLocal8Bit().toStdString());
  }
  // Names are kept before the entries point at them.
  for (size_t i = 0; i < list.names.size(); ++i) {
    // Passing an error code makes the file checks report failure instead of throwing. A missing or
    // unreadable file still gets its entry, with length 0, but is not counted in found.
    std::error_code error;
    const std::filesystem::path path(list.names[i]);
    uint32_t length = 0;
    if (std::filesystem::is_regular_file(path, error)) {
      const auto size = std::filesystem::file_size(path, error);
      if (!error) {
        // A size too big for 32 bits is held at the maximum instead of wrapping: a 5 GiB file
        // gives 4294967295, where a plain cast would give 1 GiB.
        length = uint32_t(std::min<uintmax_t>(size, UINT32_MAX));
        ++list.found;
      }
    }
    list.entries.push_back(KL_INDEX_TABLE{list.names[i].c_str(), uint32_t(offsets[i]), length});
  }
  // Added even when a name is missing, so the list always has an end mark.
  list.entries.push_back(KL_INDEX_TABLE{nullptr, KL_INDEX_LIST_END, 0});
  // Returning the list keeps the pointers valid, because the vector of names is moved and not
  // rebuilt. A copy's entries would still point at the names of the list it was copied from.
  return list;
}

CPlayIndexDlg::CPlayIndexDlg(ChannelRows& rows, MediaDefaults& media, QWidget* parent)
    : CDialog(149, parent), rows_(rows), media_(media) {}

void CPlayIndexDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Play Index File");
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  auto* format = Control(kIndexFormatCombo, new QComboBox(&w));
  auto* index = Control(kIndexCombo, new QComboBox(&w));
  form->addRow("Voice Format", format);
  form->addRow("Index", index);
  auto* name = new QHBoxLayout;
  auto* nameEdit = Control(kIndexNameEdit, new QLineEdit(&w));
  nameEdit->setMaxLength(kMaxFileName);
  name->addWidget(nameEdit);
  name->addWidget(Control(kBrowse, new QPushButton("&Browse", &w)));
  form->addRow("File Name", name);
  form->addRow("Offset", Control(kIndexOffsetEdit, new QLineEdit(&w)));
  layout->addLayout(form);
  AddButtonRow(w, layout, {{IDOK, "&Play"}, {IDCANCEL, "Close"}, {kIndexAdvanced, "&Advanced"}, {kUpdate, "&Update"}});
  QObject::connect(index, &QComboBox::activated, index, [this](int i) { ShowIndex(i); });
  // The member follows each choice because closing the dialog stores it for the channel without
  // reading the controls back.
  QObject::connect(format, &QComboBox::activated, format, [this](int i) { m_formatIndex = i; });
  OnButton(kUpdate, [this] { Update(); });
  OnButton(kBrowse, [this] { Browse(); });
  OnButton(kIndexAdvanced, [this] {
    CIoControlDlg advanced(media_, Window());
    // A play of phrases sends the ordinary play block, so its advanced settings are those of Play
    // File.
    advanced.SetMode(kOpPlayFile);
    advanced.DoModal();
  });
}

bool CPlayIndexDlg::OnInitDialog() {
  FillFormats(Item<QComboBox>(kIndexFormatCombo), IndexFileFormats());
  auto* index = Item<QComboBox>(kIndexCombo);
  index->clear();
  for (int i = 0; i < kIndexEntries; ++i) index->addItem(QString::number(i));
  const int stored = media_.ChannelFormat(rows_.CurrentChannel());
  // A remembered position that is outside the list falls back to the first format.
  m_formatIndex = stored >= 0 && size_t(stored) < IndexFileFormats().size() ? stored : 0;
  m_index = 0;
  m_fileName = media_.indexFileNames[0];
  m_offset = media_.indexOffsets[0];
  return CDialog::OnInitDialog();
}

void CPlayIndexDlg::DoDataExchange(CDataExchange* dx) {
  DDX_CBIndex(dx, kIndexFormatCombo, m_formatIndex);
  DDX_CBIndex(dx, kIndexCombo, m_index);
  DDX_Text(dx, kIndexNameEdit, m_fileName);
  DDX_Text(dx, kIndexOffsetEdit, m_offset);
  // A negative offset would read as the list's end.
  DDV_MinMaxInt(dx, m_offset, 0, INT_MAX);
}

// Shows the stored name and offset of an entry. Text typed for the previous entry and not yet
// stored with Update or Play is replaced.
void CPlayIndexDlg::ShowIndex(int index) {
  if (index < 0 || index >= kIndexEntries) return;
  m_index = index;
  SetDlgItemText(kIndexNameEdit, media_.indexFileNames[size_t(index)]);
  SetDlgItemInt(kIndexOffsetEdit, media_.indexOffsets[size_t(index)]);
}

bool CPlayIndexDlg::Update() {
  // The exchange has to run first, since it fills the entry number as well as the name and offset.
  // A rejected value leaves the stored entry untouched and returns false, which also stops OnOK
  // from playing.
  if (!UpdateData(true) || m_index < 0 || m_index >= kIndexEntries) return false;
  media_.indexFileNames[size_t(m_index)] = m_fileName;
  media_.indexOffsets[size_t(m_index)] = m_offset;
  return true;
}

void CPlayIndexDlg::Browse() {
  // The search starts from the name now in the edit. An empty answer means nothing was chosen.
  // "greeting" becomes "greeting.vox" unless a file called just "greeting" exists.
  QString chosen =
      UiServices::Current().GetOpenFileName(Window(), "Open", GetDlgItemText(kIndexNameEdit), "Vox Files (*.vox)");
  if (chosen.isEmpty()) return;
  // The default extension, for a name typed without one.
  if (QFileInfo(chosen).suffix().isEmpty() && !QFileInfo::exists(chosen)) chosen += ".vox";
  // Changes only the edit; the name reaches the media defaults through Update.
  SetDlgItemText(kIndexNameEdit, chosen);
}

void CPlayIndexDlg::OnOK() {
  // The dialog stays open.
  if (!Update()) return;
  MediaDefaults& media = media_;
  KL_IO_CONTROL& io = media.playControl;
  // Each entry carries its own offset, so a start offset left in this shared block by Play File is
  // cleared.
  io.FileIndex = 0;
  io.FileType = IndexFileFormats()[size_t(m_formatIndex >= 0 ? m_formatIndex : 0)].code;
  // Kept in a member because a start may be accepted while still pending, so the names and entries
  // have to outlast this method.
  m_list = BuildIndexFileList(media.indexFileNames, media.indexOffsets);
  // All five names are required but only one file has to be found. Five names with two existing
  // files are sent, the other three with length 0.
  if (!m_list.complete || m_list.found == 0) {
    AfxMessageBox("Please Fill All the indexs with the file Names.");
    return;
  }
  const int channel = rows_.CurrentChannel();
  const uint32_t result = KLPlayIndexFilesA(channel, m_list.entries.data(), &io);
  if (Accepted(result)) {
    rows_.SetOperation(channel, kOpPlayIndexFile);
    // The dialog is not ended here, so another list can be played without opening it again.
    return;
  }
  // This refusal shows its own message and then the general one below.
  if (result == KL_RET_NOT_AVAILABLE) AfxMessageBox("Feature is not available");
  AfxMessageBox("KLPlayIndexFiles() Failed ..");
  rows_.RestoreHookState();
}

void CPlayIndexDlg::OnCancel() {
  SetDlgItemText(kIndexNameEdit, QString());
  SetDlgItemInt(kIndexOffsetEdit, 0);
  Item<QComboBox>(kIndexFormatCombo)->clear();
  Item<QComboBox>(kIndexCombo)->clear();
  // The position comes from the member and not from the combo, which has just been emptied, so the
  // channel opens with this format next time.
  media_.SetChannelFormat(rows_.CurrentChannel(), m_formatIndex);
  CDialog::OnCancel();
}
