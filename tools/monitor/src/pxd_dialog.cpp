/*
 * Shows the codec settings of the current channel and writes them back on OK. The format list and
 * the two check boxes are handled here, while volume and gain go through the base form's field
 * table. Opening and OK are linked by readValid_, which turns true only after the record was read
 * and its format recognised.
 */
#include "pxd_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QVBoxLayout>

#include <cstddef>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "ui/ui_services.h"

namespace {

using F = RegisterField;

const RegisterField kPxdFields[] = {
    {1112, "Volume", "dB", offsetof(KL_PXD_REGS, volume), F::kSignedWord, -35, 20, nullptr},
    {1113, "Gain", "dB", offsetof(KL_PXD_REGS, gain), F::kSignedWord, -35, 20, nullptr},
};

constexpr unsigned kFormatCombo = 1111;
constexpr unsigned kEchoCancelCheck = 1114;
constexpr unsigned kEchoTrainingCheck = 1115;

}  // namespace

CPxdDlg::CPxdDlg(ChannelRows& rows, QWidget* parent) : CRegisterForm(129, "PXD", kPxdFields, parent), rows_(rows) {}

void CPxdDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  auto* format = Control(kFormatCombo, new QComboBox(&w));
  QObject::connect(format, &QComboBox::activated, format, [this](int index) { m_formatIndex = index; });
  form->addRow("Signal Format", format);
  layout->addLayout(form);
  AddFields(w, layout);
  layout->addWidget(Control(kEchoCancelCheck, new QCheckBox("Echo Cancellation", &w)));
  layout->addWidget(Control(kEchoTrainingCheck, new QCheckBox("Echo Training", &w)));
  AddAutoDefaultOkCancel(w, layout);
}

bool CPxdDlg::OnInitDialog() {
  m_regs = {};
  // Reset on each opening, so an earlier good read cannot let OK write a record that was not read
  // this time.
  readValid_ = false;
  if (KLGetPxdRegs(rows_.CurrentChannel(), &m_regs) != 0) {
    AfxMessageBox("KLGetPxdRegs() Failed ..");
    return CRegisterForm::OnInitDialog();
  }
  m_echoCancel = m_regs.echoCancel ? 1 : 0;
  m_echoTraining = m_regs.echoTraining ? 1 : 0;
  // The driver counts formats from 1, so 0 or anything above 2 has no position in the list.
  // Returning here leaves readValid_ false, and OK then closes without writing.
  if (m_regs.signalFormat == 0 || m_regs.signalFormat > 2) {
    AfxMessageBox("Driver is not returning the right format..");
    return CRegisterForm::OnInitDialog();
  }
  ShowRecord(&m_regs);
  auto* format = Item<QComboBox>(kFormatCombo);
  format->clear();
  format->addItems({"ULaw", "ALaw"});
  // Format 2 becomes position 1, "ALaw"; OnOK adds the one back.
  m_formatIndex = m_regs.signalFormat - 1;
  readValid_ = true;
  return CRegisterForm::OnInitDialog();
}

void CPxdDlg::DoDataExchange(CDataExchange* dx) {
  DDX_CBIndex(dx, kFormatCombo, m_formatIndex);
  ExchangeFields(dx);
  DDX_Check(dx, kEchoCancelCheck, m_echoCancel);
  DDX_Check(dx, kEchoTrainingCheck, m_echoTraining);
}

void CPxdDlg::OnOK() {
  if (!UpdateData(true)) return;
  // Without a record read and a format shown there is nothing to write back:
  // a zero format, volume and gain would replace the codec's settings.
  if (readValid_ && m_formatIndex >= 0) {
    TakeRecord(&m_regs);
    // Only a check state of 1 counts as on, so the record gets plain 0 or 1.
    m_regs.echoCancel = m_echoCancel == 1 ? 1 : 0;
    m_regs.echoTraining = m_echoTraining == 1 ? 1 : 0;
    m_regs.signalFormat = uint16_t(m_formatIndex + 1);
    if (KLSetPxdRegs(rows_.CurrentChannel(), &m_regs) != 0) AfxMessageBox("KLSetPxdRegs() Failed ..");
  }
  EndDialog(IDOK);
}
