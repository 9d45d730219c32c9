/*
 * Edits the event mask of the current channel through check boxes. Opening starts from the last
 * mask used, not from a driver read, and OK sends the new mask to the driver and keeps it as the
 * next starting point.
 */
#include "monitor_event_dialog.h"

#include "channel_rows.h"
#include "kldspdll/kldspdll.h"

namespace {

constexpr MaskBox kMonitorEventBoxes[] = {
    {0x1, 1138, "MONI_BUSY"},      {0x2, 1139, "MONI_TBUSY"},      {0x4, 1140, "MONI_DIAL"},
    {0x20, 1141, "MONI_RINGBACK"}, {0x40, 1142, "MONI_DRINGBACK"}, {0x80, 1143, "MONI_SIT"},
    {0x100, 1144, "MONI_FAX"},     {0x400, 1145, "MONI_REVERSAL"},
};

}  // namespace

CMonitorEventDlg::CMonitorEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent)
    : CMaskDlg(115, "Monitor Event Mask", kMonitorEventBoxes, rows, lastMask, parent) {}

bool CMonitorEventDlg::OnInitDialog() {
  m_mask = lastMask_;
  return CMaskDlg::OnInitDialog();
}

void CMonitorEventDlg::OnOK() {
  m_mask = MaskFromBoxes(m_mask);
  lastMask_ = m_mask;
  KLSetMoni(rows_.CurrentChannel(), m_mask);
  EndDialog(IDOK);
}
