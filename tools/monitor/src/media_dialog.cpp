/*
 * Plays or records, on the current channel, a voice file or the application's buffer, as the mode
 * says. The mode has to be set before the dialog is shown, because the labels, the format list and
 * the checks depend on it. Opening fills the controls from the play or record block of the shared
 * media defaults. OK validates them and runs the one action of the mode, which stores the chosen
 * format in that block before it calls the driver. An accepted start becomes the channel's
 * operation, and a refused one restores the hook state.
 */
#include "media_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <span>

#include "channel_rows.h"
#include "channel_state.h"
#include "dialog_buttons.h"
#include "io_control_dialog.h"
#include "kldspdll/kldspdll.h"
#include "media_controls.h"
#include "media_defaults.h"
#include "record_buffer.h"
#include "replaced_recording.h"
#include "request_result.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kFormatCombo = 1014;
constexpr unsigned kOffsetEdit = 1030;
constexpr unsigned kFormatLabel = 1028;
constexpr unsigned kValueEdit = 1029;
constexpr unsigned kValueLabel = 1027;
constexpr unsigned kOffsetLabel = 1026;
constexpr unsigned kAdvanced = 1025;

// The combo is filled from this list and a chosen position is looked up in it again later, so both
// steps must use the same mode. The two buffer modes share the default branch.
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

}  // namespace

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
  // The advanced dialog works on the same shared defaults, so what it saves is already in the
  // block when this dialog's OK starts the operation.
  OnButton(kAdvanced, [this] {
    CIoControlDlg advanced(media_, Window());
    advanced.SetMode(m_mode);
    advanced.DoModal();
  });
}

bool CMediaDlg::OnInitDialog() {
  const MediaDefaults& media = media_;
  // A mode that is not one of the two record modes reads the play block.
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
  // The list has to be in the combo before the base class runs, since a position can be selected
  // only among entries that exist.
  FillFormats(Item<QComboBox>(kFormatCombo), formats);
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
    DDV_MaxChars(dx, m_valueText, kMaxVoiceFileName);
    DDX_Text(dx, kOffsetEdit, m_offsetText);
    // The same edit is read a second time as a number, and only on the way back. On the way out
    // offset_ does not yet hold the stored offset and would overwrite the text just shown.
    if (dx->m_bSaveAndValidate) {
      DDX_Text(dx, kOffsetEdit, offset_);
      DDV_MinMaxInt(dx, offset_, 0, INT_MAX);
    }
  } else if (dx->m_bSaveAndValidate) {
    DDX_Text(dx, kValueEdit, bufferSize_);
    // At least one byte is required, and the upper bound keeps the later cast to uint32_t exact.
    DDV_MinMaxInt(dx, bufferSize_, 1, INT_MAX);
  }
}

// Turns the combo position into a format code. With three formats, position 2 gives the third
// code, while -1 or 3 gives back the stored one, so a missing choice leaves the block's format as
// it was.
uint32_t CMediaDlg::ChosenFormat(uint32_t stored) const {
  const std::span<const VoiceFormat> formats = FormatsOf(m_mode);
  return m_formatIndex >= 0 && size_t(m_formatIndex) < formats.size() ? formats[size_t(m_formatIndex)].code : stored;
}

// Failed validation leaves the dialog open. Once past it the dialog closes even if the driver
// refuses, and the message box is then the only notice.
void CMediaDlg::OnOK() {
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
  rows_.RestoreHookState();
  CDialog::OnCancel();
}

void CMediaDlg::PlayFile() {
  KL_IO_CONTROL& io = media_.playControl;
  // The values are stored before the call, so a refused play still leaves them as the next
  // defaults.
  io.FileIndex = uint32_t(offset_);
  io.FileType = ChosenFormat(io.FileType);
  media_.fileName = m_valueText;
  const int channel = rows_.CurrentChannel();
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
  if (recorded.Empty() || recorded.RecordedBytes() == 0) {
    AfxMessageBox("No Message in Applicattion Buffer...");
    rows_.RestoreHookState();
    return;
  }
  // The block is pointed at the application's buffer itself, not at a copy. Asking for 8000 bytes
  // when 5000 were recorded plays 5000.
  KL_IO_CONTROL& io = media_.playControl;
  io.FileType = ChosenFormat(io.FileType);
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
  // The result is kept for the message, which shows it in hexadecimal: 31 appears as 0x1f.
  const uint32_t result = KLRecFileA(channel, m_valueText.toLocal8Bit().constData(), &io);
  if (!Accepted(result)) {
    AfxMessageBox(QString("KLRecFile() Failed with error..0x%1").arg(result, 0, 16));
    rows_.RestoreHookState();
  } else {
    old.Accept();
    rows_.SetOperation(channel, kOpRecordFile);
  }
}

void CMediaDlg::RecordBuffer() {
  ::RecordBuffer& buffer = recordBuffer_;
  // This check comes before Allocate, because the buffer must not be changed while the driver is
  // writing into it.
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
