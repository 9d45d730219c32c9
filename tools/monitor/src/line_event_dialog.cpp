/*
 * Starts the line event mask at 127, lets a nonzero last mask replace it as the dialog opens, and
 * on OK stores the mask read from the boxes before sending it to the current channel with the ring
 * count.
 */
#include "line_event_dialog.h"

#include "channel_rows.h"
#include "kldspdll/kldspdll.h"

namespace {

constexpr MaskBox kLineEventBoxes[] = {
    {0x1, 1131, "Loop Off"},        {0x2, 1132, "Ring"},
    {0x4, 1133, "Noise"},           {0x8, 1134, "Silence"},
    {0x10, 1135, "Offhook"},        {0x20, 1136, "Onhook"},
    {0x40, 1137, "Loop On"},        {0x80, 1209, "Receive Incoming Wink"},
    {0x100, 1210, "Loop Reversal"},
};

// The mask the dialog shows before any was set.
constexpr uint16_t kDefaultLineEventMask = 127;

}  // namespace

CLineEventDlg::CLineEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent)
    : CMaskDlg(116, "Line Event Mask", kLineEventBoxes, rows, lastMask, parent) {
  // 127 is 0x7F, bits 0x1 to 0x40, so the boxes for 0x80 and 0x100 start clear.
  m_mask = kDefaultLineEventMask;
}

bool CLineEventDlg::OnInitDialog() {
  // 0 means no mask was set yet.
  if (lastMask_ != 0) m_mask = lastMask_;
  return CMaskDlg::OnInitDialog();
}

void CLineEventDlg::OnOK() {
  m_mask = MaskFromBoxes(m_mask);
  lastMask_ = m_mask;
  KLSetEvents(rows_.CurrentChannel(), m_mask, m_ringCount);
  EndDialog(IDOK);
}
