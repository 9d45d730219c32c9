// The mask dialogs' commands: Line, Monitor and Termination Event masks,
// DTMF/MF Mode.
#include "channel_book.h"
#include "commands.h"
#include "detection_mode_dialog.h"
#include "dialog_commands.h"
#include "line_event_dialog.h"
#include "monitor_event_dialog.h"
#include "term_event_dialog.h"

namespace {

// The state arguments are bound as references to the application's own fields, so a mask accepted
// in the dialog is still there at the next opening.
template <typename Dialog, typename... State>
void RunDialog(ChannelBook& app, State&... state) {
  Dialog dlg(app, state..., app.FrameWindow());
  dlg.DoModal();
}

}  // namespace

// The handlers capture `app` by reference, so it must outlive the command table. Detection mode
// passes no state, since nothing is kept for it here.
void AddMaskCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_LINE_EVENT, [&app] { RunDialog<CLineEventDlg>(app, app.m_lineEventMask); });
  commands.Add(ID_MONITOR_EVENT, [&app] { RunDialog<CMonitorEventDlg>(app, app.m_moniMask); });
  commands.Add(ID_TERMINATION_EVENT, [&app] { RunDialog<CTermEventDlg>(app, app.m_termMask); });
  commands.Add(ID_DETECTION_MODE, [&app] { RunDialog<CDetectionModeDlg>(app); });
}
