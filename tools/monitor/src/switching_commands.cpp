// The switching dialogs' commands: joins, listen points, routes, groups.
#include "channel_book.h"
#include "commands.h"
#include "connect_dialog.h"
#include "connection_list_dialog.h"
#include "dialog_commands.h"
#include "group_dialog.h"
#include "mvip_route_dialog.h"
#include "port_route_dialog.h"

namespace {

template <typename Dialog>
void RunConnectionDialog(ChanscopeCommands& commands, ChannelBook& app) {
  // A failed check ends the command before Sync and before any dialog is built.
  if (!commands.MuxChecked()) return;
  commands.Sync();
  Dialog dlg(app, app.m_joins, app.FrameWindow());
  dlg.DoModal();
}

// Serves both split and reset point; kind tells the dialog which sort of connection to work on,
// and is set before DoModal.
void ConnectionList(ChanscopeCommands& commands, ChannelBook& app, int32_t kind) {
  if (!commands.MuxChecked()) return;
  commands.Sync();
  CConnectionListDlg dlg(app, app.m_joins, app.FrameWindow());
  dlg.SetMode(kind);
  dlg.DoModal();
}

// Mode 0 sets a route, 1 resets it and 2 switches it, as the registrations below pass them.
void MvipRoute(ChanscopeCommands& commands, ChannelBook& app, int mode) {
  if (!commands.MuxChecked()) return;
  commands.Sync();
  CMvipRouteDlg dlg(app, app.FrameWindow());
  dlg.SetMode(mode);
  dlg.DoModal();
}

}  // namespace

// The handlers keep references, so commands and app must outlive them. The current channel and the
// joins are read when a command runs, not when it is registered.
void AddSwitchingCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_JOIN, [&commands, &app] { RunConnectionDialog<CJoinDlg>(commands, app); });
  commands.Add(ID_SPLIT, [&commands, &app] { ConnectionList(commands, app, kJoinKind); });
  commands.Add(ID_SET_POINT, [&commands, &app] { RunConnectionDialog<CSetPointDlg>(commands, app); });
  commands.Add(ID_RESET_POINT, [&commands, &app] { ConnectionList(commands, app, kPointKind); });
  commands.Add(ID_GROUP, [&commands, &app] {
    // The voice check comes first, and if it fails the mux check is not made.
    if (!commands.VoiceChecked(app.m_currentChannel) || !commands.MuxChecked()) return;
    CGroupDlg dlg(app, app.m_groups, app.FrameWindow());
    dlg.DoModal();
  });
  commands.Add(ID_SET_ROUTE, [&commands, &app] { MvipRoute(commands, app, 0); });
  commands.Add(ID_RESET_ROUTE, [&commands, &app] { MvipRoute(commands, app, 1); });
  commands.Add(ID_SWITCH_ROUTE, [&commands, &app] { MvipRoute(commands, app, 2); });
  // Needs neither the mux check nor a Sync call, and the dialog gets just the parent window.
  commands.Add(ID_ZR_ROUTE, [&app] {
    CPortRouteDlg dlg(app.FrameWindow());
    dlg.DoModal();
  });
}
