/*
 * Edits the conditions that end a digit collection and starts one on the current channel.
 * OnInitDialog unpacks the kept control block into the members, DoDataExchange links them to the
 * controls, and OnOK packs them back, clears the digit buffer and asks it to collect. The end
 * digit is held as an index into m_digitChars, with 17 standing for none, and the list shows its
 * entries in that same order.
 */
#include "get_digits_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstring>

#include "channel_rows.h"
#include "channel_state.h"
#include "dialog_buttons.h"
#include "digit_buffer.h"
#include "request_result.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kMaxTimeEdit = 1057;
constexpr unsigned kMaxDigitsEdit = 1079;
constexpr unsigned kInterDigitEdit = 1080;
constexpr unsigned kEndDigitCombo = 1014;

}  // namespace

CGetDigitsDlg::CGetDigitsDlg(ChannelRows& rows, KL_IO_CONTROL& control, DigitBuffer& buffer, QWidget* parent)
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
  // The activated signal comes from a user's choice only, so filling the list in OnInitDialog does
  // not overwrite the index.
  QObject::connect(end, &QComboBox::activated, end, [this](int index) { m_endDigitIndex = index; });
  layout->addWidget(digits);
  AddAutoDefaultOkCancel(w, layout);
}

bool CGetDigitsDlg::OnInitDialog() {
  const KL_IO_CONTROL& io = control_;
  m_interDigitTime = int(io.DigitTime);
  m_maxDigits = int(io.MaxDigits);
  m_maxTime = int(io.MaxTime);
  if (io.TermDigit != 0) {
    const char* at = std::strchr(m_digitChars, char(io.TermDigit & 0xFF));
    // For '#' the match is at position 11, which becomes the index. The test of the found
    // character is needed because strchr also matches the terminating zero: a value such as 0x100
    // has a low byte of 0 and would otherwise give index 17. A character not in the string leaves
    // the index as it was.
    if (at && *at) m_endDigitIndex = int(at - m_digitChars);
  } else {
    m_endDigitIndex = 17;
  }
  auto* combo = Item<QComboBox>(kEndDigitCombo);
  combo->clear();
  for (int i = 0; i < 17; ++i) combo->addItem(QString(QChar(m_digitChars[i])));
  combo->addItem("NONE");
  m_endDigitText = m_endDigitIndex == 17 ? QString("NONE") : QString(QChar(m_digitChars[m_endDigitIndex]));
  return CDialog::OnInitDialog();
}

void CGetDigitsDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kInterDigitEdit, m_interDigitTime);
  DDX_Text(dx, kMaxDigitsEdit, m_maxDigits);
  DDX_Text(dx, kMaxTimeEdit, m_maxTime);
  DDX_CBString(dx, kEndDigitCombo, m_endDigitText);
}

void CGetDigitsDlg::OnOK() {
  // When the exchange fails, the dialog stays open and neither the control block nor the buffer
  // has been touched.
  if (!UpdateData(true)) return;
  KL_IO_CONTROL& io = control_;
  io.DigitTime = uint32_t(m_interDigitTime);
  io.MaxDigits = uint32_t(m_maxDigits);
  io.MaxTime = uint32_t(m_maxTime);
  // Index 11 stores the code of '#', 35; index 17 stores 0, which OnInitDialog reads back as
  // "NONE".
  io.TermDigit = m_endDigitIndex >= 0 && m_endDigitIndex < 17 ? uint8_t(m_digitChars[m_endDigitIndex]) : 0;
  // Each collection fills the whole digit buffer afresh: digits of an earlier
  // one never show with this one's, and a short earlier result does not
  // shrink the room the next one gets.
  std::memset(buffer_.Bytes().data(), 0, buffer_.Bytes().size());
  const int channel = rows_.CurrentChannel();
  // The channel is marked as collecting only after the request was accepted; a refusal restores
  // the hook state instead. The dialog closes in both cases.
  if (!Accepted(buffer_.Collect(channel, io))) {
    AfxMessageBox("GetDigits() Function Failed...");
    rows_.RestoreHookState();
  } else {
    rows_.SetOperation(channel, kOpGetDigits);
  }
  EndDialog(IDOK);
}
