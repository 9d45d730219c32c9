/*
 * Runs the two dialling operations and digit collection from modal dialogs, and registers the
 * commands that open them. A command syncs to a channel, checks it for voice, opens the dialog on
 * values owned by ChannelBook, and marks the channel's row when the dialog ends with OK. The
 * dialogs keep references to those values, so the last string and the collection limits carry over
 * to the next opening. Library calls are started from OnOK, which also records the channel's new
 * operation or restores its hook state.
 */
#include "dial_dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kStringEdit = 1055;
constexpr unsigned kMaxTimeEdit = 1057;
constexpr unsigned kMaxDigitsEdit = 1079;
constexpr unsigned kInterDigitEdit = 1080;
constexpr unsigned kEndDigitCombo = 1014;
constexpr int kMaxDialString = 63;
constexpr uint32_t kPending = 997;

// The library may answer before the operation has ended; kPending means it was started, so it
// counts as success just as 0 does.
bool Accepted(uint32_t result) { return result == 0 || result == kPending; }

void AddButtons(QDialog& w, QBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = Control(IDOK, new QPushButton("OK", &w));
  ok->setDefault(true);
  row->addWidget(ok);
  row->addWidget(Control(IDCANCEL, new QPushButton("Cancel", &w)));
  layout->addLayout(row);
}

}  // namespace

namespace {
void DialDialog(ChanscopeCommands& commands, ChannelBook& app, int mode) {
  const int n = commands.Sync();
  if (!commands.VoiceChecked(n)) return;
  CCallStringDlg dlg(app, app.m_dialString, app.FrameWindow());
  // The mode has to be set before DoModal, because OnInitDialog takes the window title from the
  // caption SetMode chooses.
  dlg.SetMode(mode);
  if (dlg.DoModal() == IDOK && mode == kOpCallString) {
    app.SetChannelCell(n, 1, "CALL_STRING");
    app.m_channelList.Invalidate(true);
  }
}

void GetDigits(ChanscopeCommands& commands, ChannelBook& app) {
  const int n = commands.Sync();
  if (!commands.VoiceChecked(n)) return;
  CGetDigitsDlg dlg(app, app.m_digitControl, app.m_digitBuffer, app.FrameWindow());
  if (dlg.DoModal() == IDOK) {
    app.SetChannelCell(n, 1, "GET_DIGITS");
    app.m_channelList.Invalidate(true);
  }
}

}  // namespace

void AddDialCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_DIAL_DTMF, [&commands, &app] { DialDialog(commands, app, kOpDialString); });
  commands.Add(ID_CALL_STRING, [&commands, &app] { DialDialog(commands, app, kOpCallString); });
  commands.Add(ID_GET_DIGITS, [&commands, &app] { GetDigits(commands, app); });
}

// lastString is kept by reference: OnInitDialog reads it and OnOK writes it, so it must outlive
// the dialog.
CCallStringDlg::CCallStringDlg(ChannelRows& rows, QString& lastString, QWidget* parent)
    : CDialog(113, parent), rows_(rows), lastString_(lastString) {}

void CCallStringDlg::SetMode(int mode) {
  m_mode = mode;
  if (mode == kOpCallString)
    m_caption = "Call String ";
  else if (mode == kOpDialString)
    m_caption = "Dial String ";
}

void CCallStringDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  auto* edit = Control(kStringEdit, new QLineEdit(&w));
  // The edit stops typing at 63 characters, and DoDataExchange checks the same limit again when
  // the text is read.
  edit->setMaxLength(kMaxDialString);
  form->addRow("Dialing String", edit);
  layout->addLayout(form);
  AddButtons(w, layout);
}

bool CCallStringDlg::OnInitDialog() {
  SetWindowText(m_caption);
  m_string = lastString_;
  return CDialog::OnInitDialog();
}

void CCallStringDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kStringEdit, m_string);
  DDV_MaxChars(dx, m_string, kMaxDialString);
}

void CCallStringDlg::OnOK() {
  // An empty string keeps the dialog open without a message, and nothing is dialled.
  if (!UpdateData(true) || m_string.isEmpty()) return;
  const int channel = rows_.CurrentChannel();
  const QByteArray digits = m_string.toLatin1();
  // Call String becomes the channel's recorded operation and needs the hook state restored if it
  // is refused. Dial String only reports a refusal and leaves the operation as it was.
  if (m_mode == kOpCallString) {
    if (!Accepted(KLCallStringA(channel, digits.constData(), nullptr))) {
      AfxMessageBox("KLCallString Function Failed");
      rows_.RestoreHookState();
    } else {
      rows_.SetOperation(channel, kOpCallString);
    }
  } else if (m_mode == kOpDialString) {
    if (!Accepted(KLDialStringA(channel, digits.constData(), nullptr))) AfxMessageBox("KLDialString Function Failed");
  }
  // Stored in the caller's string, so the next opening of either dialling mode offers it again.
  lastString_ = m_string;
  EndDialog(IDOK);
}

// A pending collection goes on after the dialog has closed, so control and buffer must belong to
// the caller and stay valid until it ends.
CGetDigitsDlg::CGetDigitsDlg(ChannelRows& rows, KL_IO_CONTROL& control, std::span<char> buffer, QWidget* parent)
    : CDialog(137, parent), rows_(rows), control_(control), buffer_(buffer) {}

void CGetDigitsDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("GetDigits");
  auto* layout = new QVBoxLayout(&w);
  auto* general = new QGroupBox("General Terminations", &w);
  auto* generalForm = new QFormLayout(general);
  generalForm->addRow("MaxTime", Control(kMaxTimeEdit, new QLineEdit(general)));
  layout->addWidget(general);
  auto* digits = new QGroupBox("Digit Termination", &w);
  auto* digitForm = new QFormLayout(digits);
  digitForm->addRow("MaxDigits", Control(kMaxDigitsEdit, new QLineEdit(digits)));
  digitForm->addRow("Inter DigitTime", Control(kInterDigitEdit, new QLineEdit(digits)));
  auto* end = Control(kEndDigitCombo, new QComboBox(digits));
  digitForm->addRow("EndDigit", end);
  // The signal activated comes only from a choice by the user, so filling the list in OnInitDialog
  // does not disturb m_endDigitIndex. OnOK works from this index, not from the exchanged text.
  QObject::connect(end, &QComboBox::activated, end, [this](int index) { m_endDigitIndex = index; });
  layout->addWidget(digits);
  AddButtons(w, layout);
}

// Turns the stored limits back into what the controls show. List positions 0 to 16 stand for the
// characters of m_digitChars and position 17 for NONE, which is stored as a terminating digit of
// 0.
bool CGetDigitsDlg::OnInitDialog() {
  const KL_IO_CONTROL& io = control_;
  m_interDigitTime = int(io.DigitTime);
  m_maxDigits = int(io.MaxDigits);
  m_maxTime = int(io.MaxTime);
  if (io.TermDigit != 0) {
    const char* at = std::strchr(m_digitChars, char(io.TermDigit & 0xFF));
    // strchr also finds the closing zero of the string when asked for character 0; the test of *at
    // keeps that position from being taken as a digit.
    if (at && *at) m_endDigitIndex = int(at - m_digitChars);
  } else {
    m_endDigitIndex = 17;
  }
  auto* combo = Item<QComboBox>(kEndDigitCombo);
  combo->clear();
  for (int i = 0; i < 17; ++i) combo->addItem(QString(QChar(m_digitChars[i])));
  combo->addItem("NONE");
  // The text must equal the list entry at the same index, since DoDataExchange selects the entry
  // by its string.
  m_endDigitText = m_endDigitIndex == 17 ? QString("NONE") : QString(QChar(m_digitChars[m_endDigitIndex]));
  return CDialog::OnInitDialog();
}

void CGetDigitsDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kInterDigitEdit, m_interDigitTime);
  DDX_Text(dx, kMaxDigitsEdit, m_maxDigits);
  DDX_Text(dx, kMaxTimeEdit, m_maxTime);
  DDX_CBString(dx, kEndDigitCombo, m_endDigitText);
}

// Writes the limits into the shared control block first, so they are kept for the next opening,
// then clears the buffer and starts the collection on it.
void CGetDigitsDlg::OnOK() {
  if (!UpdateData(true)) return;
  KL_IO_CONTROL& io = control_;
  io.DigitTime = uint32_t(m_interDigitTime);
  io.MaxDigits = uint32_t(m_maxDigits);
  io.MaxTime = uint32_t(m_maxTime);
  // Index 17, NONE, gives 0, which OnInitDialog reads back as NONE. The range test also keeps an
  // index of -1 from reaching the array.
  io.TermDigit = m_endDigitIndex >= 0 && m_endDigitIndex < 17 ? uint8_t(m_digitChars[m_endDigitIndex]) : 0;
  // Each collection fills the whole digit buffer afresh: digits of an earlier
  // one never show with this one's, and a short earlier result does not
  // shrink the room the next one gets.
  std::memset(buffer_.data(), 0, buffer_.size());
  io.Length = uint32_t(buffer_.size());
  io.buffer = buffer_.data();
  const int channel = rows_.CurrentChannel();
  if (!Accepted(KLGetDigits(channel, &io))) {
    AfxMessageBox("GetDigits() Function Failed...");
    rows_.RestoreHookState();
  } else {
    rows_.SetOperation(channel, kOpGetDigits);
  }
  EndDialog(IDOK);
}
