// The profiling dialog's command: Profile.
#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "profile_vox_dialog.h"

// The command holds app by reference, so app must outlive it; the bus type is read at each run.
void AddProfileCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_PROFILE, [&app] {
    CProfileVoxDlg dlg(app.m_busType, app.FrameWindow());
    dlg.DoModal();
  });
}
