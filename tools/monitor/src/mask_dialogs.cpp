/*
 * Lets the user edit the current channel's event masks and digit detection mode, and registers the
 * commands that open these dialogs. The three mask dialogs share a base class that builds check
 * boxes from a table. Each derived class sets m_mask before the base OnInitDialog shows it, and
 * its OnOK reads the boxes back, stores the mask in the shared last mask and sends it to the
 * library. The detection mode dialog keeps no last value and asks the library each time it opens.
 */
#include "mask_dialogs.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "channel_book.h"
#include "commands.h"
#include "dialog_buttons.h"
#include "dialog_commands.h"
#include "ui/ui_services.h"

namespace {

constexpr MaskBox kLineEventBoxes[] = {
    {0x1, 1131, "Loop Off"},        {0x2, 1132, "Ring"},
    {0x4, 1133, "Noise"},           {0x8, 1134, "Silence"},
    {0x10, 1135, "Offhook"},        {0x20, 1136, "Onhook"},
    {0x40, 1137, "Loop On"},        {0x80, 1209, "Receive Incoming Wink"},
    {0x100, 1210, "Loop Reversal"},
};

// Bits 0x8, 0x10 and 0x200 have no box, so the user can neither see nor change them here.
constexpr MaskBox kMonitorEventBoxes[] = {
    {0x1, 1138, "MONI_BUSY"},      {0x2, 1139, "MONI_TBUSY"},      {0x4, 1140, "MONI_DIAL"},
    {0x20, 1141, "MONI_RINGBACK"}, {0x40, 1142, "MONI_DRINGBACK"}, {0x80, 1143, "MONI_SIT"},
    {0x100, 1144, "MONI_FAX"},     {0x400, 1145, "MONI_REVERSAL"},
};

// The last two entries have bit 0: ShowMask leaves them clear and MaskFromBoxes skips them, so
// they have no effect on the mask. Control ids need to be unique only within one dialog; 1138 and
// 1144 also occur in the monitor table.
constexpr MaskBox kTermEventBoxes[] = {
    {0x1, 1163, "TERM_&LOOP_DROP"},   {0x2, 1164, "TERM_&RINGS"},     {0x4, 1165, "TERM_MON_&SIL"},
    {0x8, 1166, "TERM_MON_&NOISE"},   {0x10, 1167, "TERM_MON_&DIAL"}, {0x20, 1156, "TERM_MON_&BUSY"},
    {0x100, 1138, "TERM_BUS&Y"},      {0x200, 1144, "TERM_&CONNECT"}, {0x400, 1146, "TERM_NO_&ANSWER"},
    {0x800, 1168, "TERM_&INTERCEPT"}, {0, 1148, "TERM_&FORCE_LOOP"},  {0, 1149, "TERM_DEFAULT"},
};

// The line event mask a dialog shows before any was set.
constexpr uint16_t kDefaultLineEventMask = 127;

constexpr unsigned kModeEdit = 1287;
constexpr unsigned kModeText = 1288;

// Mode 2 is inside the range the dialog accepts but has no text, so its label is empty.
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

// State is deduced from lvalues and passed on by reference, which lets OnOK write through
// lastMask_ into the application's field. The dialog lives on the stack until DoModal returns.
template <typename Dialog, typename... State>
void RunDialog(ChannelBook& app, State&... state) {
  Dialog dlg(app, state..., app.FrameWindow());
  dlg.DoModal();
}

}  // namespace

void AddMaskCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_LINE_EVENT, [&app] { RunDialog<CLineEventDlg>(app, app.m_lineEventMask); });
  commands.Add(ID_MONITOR_EVENT, [&app] { RunDialog<CMonitorEventDlg>(app, app.m_moniMask); });
  commands.Add(ID_TERMINATION_EVENT, [&app] { RunDialog<CTermEventDlg>(app, app.m_termMask); });
  commands.Add(ID_DETECTION_MODE, [&app] { RunDialog<CDetectionModeDlg>(app); });
}

// `rows` and `lastMask` are kept as references and `boxes` as a span that owns nothing, so all
// three must outlive the dialog. The tables above are static and meet this.
CMaskDlg::CMaskDlg(unsigned templateId, const QString& caption, std::span<const MaskBox> boxes, ChannelRows& rows,
                   uint16_t& lastMask, QWidget* parent)
    : CDialog(templateId, parent), rows_(rows), lastMask_(lastMask), caption_(caption), boxes_(boxes) {}

void CMaskDlg::CreateControls(QDialog& w) {
  w.setWindowTitle(caption_);
  auto* layout = new QVBoxLayout(&w);
  // Control ties each box to its id, by which ShowMask and MaskFromBoxes find it later.
  for (const MaskBox& box : boxes_) layout->addWidget(Control(box.id, new QCheckBox(box.text, &w)));
  AddOkCancel(w, layout);
}

bool CMaskDlg::OnInitDialog() {
  ShowMask(*this, boxes_, m_mask);
  return CDialog::OnInitDialog();
}

CLineEventDlg::CLineEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent)
    : CMaskDlg(116, "Line Event Mask", kLineEventBoxes, rows, lastMask, parent) {
  // 127 is 0x7F, which checks the first seven boxes and leaves 0x80 and 0x100 clear.
  m_mask = kDefaultLineEventMask;
}

bool CLineEventDlg::OnInitDialog() {
  // 0 means no mask was set yet.
  if (lastMask_ != 0) m_mask = lastMask_;
  return CMaskDlg::OnInitDialog();
}

void CLineEventDlg::OnOK() {
  // Starting from m_mask keeps bits that have no box: 0x201 with only Ring checked becomes 0x202.
  m_mask = MaskFromBoxes(m_mask);
  lastMask_ = m_mask;
  KLSetEvents(rows_.CurrentChannel(), m_mask, m_ringCount);
  EndDialog(IDOK);
}

CMonitorEventDlg::CMonitorEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent)
    : CMaskDlg(115, "Monitor Event Mask", kMonitorEventBoxes, rows, lastMask, parent) {}

// Unlike the line event dialog this one has no default, so a last mask of 0 opens with every box
// clear.
bool CMonitorEventDlg::OnInitDialog() {
  m_mask = lastMask_;
  return CMaskDlg::OnInitDialog();
}

void CMonitorEventDlg::OnOK() {
  // The old mask is the base, so a bit without a box survives: 0x9 with MONI_BUSY unchecked
  // becomes 0x8.
  m_mask = MaskFromBoxes(m_mask);
  lastMask_ = m_mask;
  KLSetMoni(rows_.CurrentChannel(), m_mask);
  EndDialog(IDOK);
}

CTermEventDlg::CTermEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent)
    : CMaskDlg(139, QString(), kTermEventBoxes, rows, lastMask, parent) {}

bool CTermEventDlg::OnInitDialog() {
  // The constructor passes an empty caption, so the title is set here, after CreateControls has
  // applied the empty one.
  SetWindowText("Termination Event Mask");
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
    // A failed read is reported and the dialog still opens, with mode 0 in place of whatever the
    // call left behind.
    AfxMessageBox(QString("KLGetDetectionMode() fails 0x%1").arg(result, 0, 16));
    mode = 0;
  }
  // Both members are filled before the base OnInitDialog so that they are ready when it runs.
  m_detectionMode = mode;
  m_modeText = DetectionModeText(mode);
  return CDialog::OnInitDialog();
}

void CDetectionModeDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kModeEdit, m_detectionMode);
  DDV_MinMaxInt(dx, m_detectionMode, 0, 3);
  DDX_Text(dx, kModeText, m_modeText);
}

void CDetectionModeDlg::OnOK() {
  // A false result means the entry could not be taken over; the dialog then stays open and nothing
  // is sent.
  if (!UpdateData(true)) return;
  const uint32_t result = KLSetDetectionMode(rows_.CurrentChannel(), m_detectionMode);
  // A failed set is reported, but the dialog closes all the same.
  if (result != 0) AfxMessageBox(QString("KLSetDetectionMode() fails 0x%1").arg(result, 0, 16));
  EndDialog(IDOK);
}
