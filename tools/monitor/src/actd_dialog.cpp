/*
 * Edits a channel's register record through a table that ties control ids to byte offsets in
 * KL_ACTD_REGS. Opening reads the record from the driver and shows it; OK takes the fields back
 * into the same record and writes it out.
 */
#include "actd_dialog.h"

#include <cstddef>

#include "channel_rows.h"

namespace {

const RegisterField kActdFields[] = {
    WordField(1105, "Activity Thresh Low", nullptr, offsetof(KL_ACTD_REGS, act_thresh_lo)),
    WordField(1106, "ActivityThresh high", nullptr, offsetof(KL_ACTD_REGS, act_thresh_hi)),
    WordField(1107, "Activity Min Silence", "ms", offsetof(KL_ACTD_REGS, act_min_silence)),
    WordField(1108, "Activity Max Silence", "ms", offsetof(KL_ACTD_REGS, act_max_silence)),
    WordField(1109, "Activity Min Noise", "ms", offsetof(KL_ACTD_REGS, act_min_noise)),
    WordField(1110, "Activity Max Noise", "ms", offsetof(KL_ACTD_REGS, act_max_noise)),
};

}  // namespace

CActdDlg::CActdDlg(ChannelRows& rows, QWidget* parent) : CRegisterForm(138, "ACTD", kActdFields, parent), rows_(rows) {}

bool CActdDlg::OnInitDialog() {
  // Cleared first, so that nothing from an earlier opening remains in the record.
  m_regs = {};
  KLGetACTDRegs(rows_.CurrentChannel(), &m_regs);
  ShowRecord(&m_regs);
  return CRegisterForm::OnInitDialog();
}

void CActdDlg::OnOK() {
  // If the exchange fails, the dialog stays open and the registers are not written.
  if (!UpdateData(true)) return;
  TakeRecord(&m_regs);
  KLSetACTDRegs(rows_.CurrentChannel(), &m_regs);
  EndDialog(IDOK);
}
