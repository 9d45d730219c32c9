// The fax dialogs' commands: fax transfer and structures, channel
// information, parameter, status.
#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "fax_info_dialog.h"
#include "fax_param_dialog.h"
#include "fax_status_dialog.h"
#include "fax_transfer_dialog.h"

namespace {

// Sync comes first because its result is the channel FaxChecked tests; a refusal ends the command
// before any dialog is built.
void Transfer(ChanscopeCommands& commands, ChannelBook& app, int mode, bool start) {
  const int channel = commands.Sync();
  if (!commands.FaxChecked(channel)) return;
  CFaxTransferDlg dlg(app, {app.m_faxFile, app.m_faxFormat, app.m_faxResolution, app.m_faxLength, app.m_faxWidth},
                      app.m_mediaDefaults.faxReceive, app.m_mediaDefaults.faxSend, app.FrameWindow());
  // Mode and start go in before DoModal, which returns only once the dialog has closed.
  dlg.SetMode(mode);
  dlg.SetStart(start);
  dlg.DoModal();
}

// State carries the extra references a dialog's constructor takes between app and the parent
// window: the fax information block for CFaxInfoDlg, nothing for the other two. With sync false,
// the stored current channel is checked as it stands, without a Sync call.
template <typename Dialog, typename... State>
void FaxDialog(ChanscopeCommands& commands, ChannelBook& app, bool sync, State&... state) {
  const int channel = sync ? commands.Sync() : int(app.m_currentChannel);
  if (!commands.FaxChecked(channel)) return;
  Dialog dlg(app, state..., app.FrameWindow());
  dlg.DoModal();
}

}  // namespace

// The handlers capture both arguments by reference, so commands and app must outlive them. Each
// transfer direction is added twice, with start true and false.
void AddFaxCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_RECEIVE_FAX, [&commands, &app] { Transfer(commands, app, kOpReceiveFax, true); });
  commands.Add(ID_FAX_IN_STRUCTURE, [&commands, &app] { Transfer(commands, app, kOpReceiveFax, false); });
  commands.Add(ID_SEND_FAX, [&commands, &app] { Transfer(commands, app, kOpSendFax, true); });
  commands.Add(ID_FAX_OUT_STRUCTURE, [&commands, &app] { Transfer(commands, app, kOpSendFax, false); });
  commands.Add(ID_FAX_INFO,
               [&commands, &app] { FaxDialog<CFaxInfoDlg>(commands, app, true, app.m_mediaDefaults.faxInfo); });
  commands.Add(ID_FAX_PARAM, [&commands, &app] { FaxDialog<CFaxParamDlg>(commands, app, false); });
  commands.Add(ID_FAX_STATUS, [&commands, &app] { FaxDialog<CFaxStatusDlg>(commands, app, false); });
}
