/*
 * Reads the current channel's digit detection mode from the driver when the dialog opens, shows
 * the number beside its meaning and writes the edited number back on OK. OnInitDialog fills the
 * members, DoDataExchange moves them to and from the controls, and OnOK sends the mode to the
 * channel that is current at that moment.
 */
#include "detection_mode_dialog.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "kldspdll/kldspdll.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kModeEdit = 1287;
constexpr unsigned kModeText = 1288;

// Mode 2 and other unlisted values give an empty text.
QString DetectionModeText(int mode) {
  switch (mode) {
    case 0:
      return "DTMF Detection Enabled On Trailing Edge";
    case 1:
      return "DTMF Detection Enabled On Leading Edge";
    case 3:
      return "MF Detection Enabled On Leading Edge";
    default:
      return {};
  }
}

}  // namespace

CDetectionModeDlg::CDetectionModeDlg(ChannelRows& rows, QWidget* parent) : CDialog(153, parent), rows_(rows) {}

void CDetectionModeDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("DTMF/MF detection");
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  form->addRow("Mode", Control(kModeEdit, new QLineEdit(&w)));
  layout->addLayout(form);
  layout->addWidget(Control(kModeText, new QLabel(&w)));
  AddOkCancel(w, layout);
}

bool CDetectionModeDlg::OnInitDialog() {
  uint16_t mode = 0;
  const uint32_t result = KLGetDetectionMode(rows_.CurrentChannel(), &mode);
  if (result != 0) {
    AfxMessageBox(QString("KLGetDetectionMode() fails 0x%1").arg(result, 0, 16));
    // A failed read is reported, and the dialog still opens, showing mode 0.
    mode = 0;
  }
  m_detectionMode = mode;
  m_modeText = DetectionModeText(mode);
  return CDialog::OnInitDialog();
}

void CDetectionModeDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kModeEdit, m_detectionMode);
  // An entry outside 0 to 3 fails the exchange, so OnOK returns with the dialog still open and
  // nothing sent.
  DDV_MinMaxInt(dx, m_detectionMode, 0, 3);
  DDX_Text(dx, kModeText, m_modeText);
}

void CDetectionModeDlg::OnOK() {
  if (!UpdateData(true)) return;
  const uint32_t result = KLSetDetectionMode(rows_.CurrentChannel(), m_detectionMode);
  if (result != 0) AfxMessageBox(QString("KLSetDetectionMode() fails 0x%1").arg(result, 0, 16));
  EndDialog(IDOK);
}
