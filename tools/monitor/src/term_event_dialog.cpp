/*
 * Lets the user tick termination events for the current channel and passes the resulting mask to
 * KLSetTerm. The caller's mask variable seeds the boxes and receives the new mask on OK, so a
 * choice carries over to the next opening.
 */
#include "term_event_dialog.h"

#include "channel_rows.h"
#include "kldspdll/kldspdll.h"

namespace {

// Each row gives a mask bit, a control id and a label; ticking the 0x1 and 0x20 boxes makes 0x21.
// The last two rows have mask 0 and so own no bit.
constexpr MaskBox kTermEventBoxes[] = {
    {0x1, 1163, "TERM_&LOOP_DROP"},   {0x2, 1164, "TERM_&RINGS"},     {0x4, 1165, "TERM_MON_&SIL"},
    {0x8, 1166, "TERM_MON_&NOISE"},   {0x10, 1167, "TERM_MON_&DIAL"}, {0x20, 1156, "TERM_MON_&BUSY"},
    {0x100, 1138, "TERM_BUS&Y"},      {0x200, 1144, "TERM_&CONNECT"}, {0x400, 1146, "TERM_NO_&ANSWER"},
    {0x800, 1168, "TERM_&INTERCEPT"}, {0, 1148, "TERM_&FORCE_LOOP"},  {0, 1149, "TERM_DEFAULT"},
};

}  // namespace

CTermEventDlg::CTermEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent)
    : CMaskDlg(139, QString(), kTermEventBoxes, rows, lastMask, parent) {}

bool CTermEventDlg::OnInitDialog() {
  SetWindowText("Termination Event Mask");
  // Must precede the base call, so that the base starts from the caller's mask.
  m_mask = lastMask_;
  return CMaskDlg::OnInitDialog();
}

void CTermEventDlg::OnOK() {
  // Built afresh: bits without a box are dropped.
  m_mask = MaskFromBoxes(0);
  lastMask_ = m_mask;
  KLSetTerm(rows_.CurrentChannel(), m_mask);
  EndDialog(IDOK);
}
