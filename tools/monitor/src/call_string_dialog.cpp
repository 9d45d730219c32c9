/*
 * Sends a typed string to the current channel through one of two driver calls. SetMode has to run
 * before the dialog opens, as it sets both the caption shown at opening and the branch OnOK takes.
 * The last string belongs to the caller and is held by reference, so it outlasts the dialog.
 */
#include "call_string_dialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "channel_rows.h"
#include "channel_state.h"
#include "dialog_buttons.h"
#include "kldspdll/kldspdll.h"
#include "request_result.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kStringEdit = 1055;
constexpr int kMaxDialString = 63;

}  // namespace

CCallStringDlg::CCallStringDlg(ChannelRows& rows, QString& lastString, QWidget* parent)
    : CDialog(113, parent), rows_(rows), lastString_(lastString) {}

// Any other code leaves the caption as it was, and OnOK then sends nothing.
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
  edit->setMaxLength(kMaxDialString);
  form->addRow("Dialing String", edit);
  layout->addLayout(form);
  AddAutoDefaultOkCancel(w, layout);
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
  // An empty string keeps the dialog open without a message.
  if (!UpdateData(true) || m_string.isEmpty()) return;
  const int channel = rows_.CurrentChannel();
  // The bytes need a named owner, because the driver calls get a bare pointer into them.
  const QByteArray digits = m_string.toLatin1();
  if (m_mode == kOpCallString) {
    // A refused call puts the row back to what the line's hook state says, while an accepted one
    // marks the channel as calling. Dialling leaves the row alone in both cases.
    if (!Accepted(KLCallStringA(channel, digits.constData(), nullptr))) {
      AfxMessageBox("KLCallString Function Failed");
      rows_.RestoreHookState();
    } else {
      rows_.SetOperation(channel, kOpCallString);
    }
  } else if (m_mode == kOpDialString) {
    if (!Accepted(KLDialStringA(channel, digits.constData(), nullptr))) AfxMessageBox("KLDialString Function Failed");
  }
  // A refused string is kept too, so the next opening offers it again.
  lastString_ = m_string;
  EndDialog(IDOK);
}
