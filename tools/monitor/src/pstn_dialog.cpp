/*
 * Shows the line registers of the current channel in a form and writes them back on OK. A table
 * ties each edit to its place in KL_PSTN_REGS, and the base form moves the values by it. Opening
 * and OK share one record, m_regs, which is sent back whole.
 */
#include "pstn_dialog.h"

#include <cstddef>

#include "channel_rows.h"

namespace {

using F = RegisterField;
using R = KL_PSTN_REGS;

// A row ties a control id, a label and a unit to a byte offset in the record. The ids are not
// consecutive: Ring Off is 1104, between 1093 and 1095. The rows written out in full are the two
// characters and Ring Auto, which is bounded by 0 and 1.
const RegisterField kPstnFields[] = {
    {1082, "Flash Char", nullptr, offsetof(R, flash_char), F::kChar, 0, 0, nullptr},
    WordField(1083, "Flash Time", "ms", offsetof(R, flash_time)),
    WordField(1084, "Wink Delay", "ms", offsetof(R, wink_delay)),
    WordField(1085, "Wink Time", "ms", offsetof(R, wink_time)),
    {1086, "Pause Char", nullptr, offsetof(R, pause_char), F::kChar, 0, 0, nullptr},
    WordField(1087, "Pause Time", "ms", offsetof(R, pause_time)),
    WordField(1088, "Pulse On", "ms", offsetof(R, pulse_on)),
    WordField(1089, "Pulse Off", "ms", offsetof(R, pulse_off)),
    WordField(1090, "Pulse Delay", "ms", offsetof(R, pulse_delay_time)),
    WordField(1091, "Loop Deglitch", "ms", offsetof(R, loop_deglitch)),
    WordField(1092, "Loop delay", "ms", offsetof(R, loop_delay)),
    WordField(1093, "Ring On", "ms", offsetof(R, ring_on_time)),
    WordField(1104, "Ring Off", "ms", offsetof(R, ring_off_time)),
    WordField(1095, "Ring Reset", "ms", offsetof(R, ring_reset)),
    WordField(1096, "Ring Count", nullptr, offsetof(R, ring_count)),
    WordField(1097, "Ring Trigger", nullptr, offsetof(R, ring_trigger)),
    {1098, "Ring Auto", nullptr, offsetof(R, ring_autoanswer), F::kWord, 0, 1, nullptr},
    WordField(1099, "CPM Start Delay", "ms", offsetof(R, cpm_start_delay)),
    WordField(1100, "OffHook Delay", "ms", offsetof(R, offhook_delay)),
    WordField(1101, "Min Rings No Answer", nullptr, offsetof(R, min_rings_no_answer)),
    WordField(1102, "Max Noise No Answer", nullptr, offsetof(R, max_sig_time)),
    WordField(1103, "Max Silence No Answer", nullptr, offsetof(R, max_sil_time)),
};

}  // namespace

CPstnDlg::CPstnDlg(ChannelRows& rows, QWidget* parent)
    : CRegisterForm(121, "PSTN ", kPstnFields, parent), rows_(rows) {}

bool CPstnDlg::OnInitDialog() {
  // Cleared first, so that a read which fills nothing shows zeros and not the values of an earlier
  // opening.
  m_regs = {};
  KLGetPSTN(rows_.CurrentChannel(), &m_regs);
  ShowRecord(&m_regs);
  return CRegisterForm::OnInitDialog();
}

void CPstnDlg::OnOK() {
  // If an edit is refused, the record stays as it was and the dialog stays open.
  if (!UpdateData(true)) return;
  TakeRecord(&m_regs);  // the bytes after the fields go back as read
  KLSetPSTN(rows_.CurrentChannel(), &m_regs);
  EndDialog(IDOK);
}
