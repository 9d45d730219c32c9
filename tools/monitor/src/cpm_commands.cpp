// The call-progress dialogs' commands: CPM Table, Tone Setup.
#include "channel_book.h"
#include "commands.h"
#include "cpm_table_dialog.h"
#include "dialog_commands.h"
#include "tone_params_dialog.h"

namespace {

constexpr int kCpmTableMode = 10030;

}  // namespace

void AddCpmCommands(ChanscopeCommands& commands, ChannelBook& app) {
  // The stored handler keeps a reference to app, so app must outlive the commands. Each run builds
  // a new dialog, and no edits carry over.
  commands.Add(ID_CPM_TABLE, [&app] {
    CCpmTableDlg dlg(app, app.FrameWindow());
    dlg.m_mode = kCpmTableMode;
    dlg.DoModal();
  });
  commands.Add(ID_TONE_SETUP, [&app] {
    CToneParamsDlg dlg(app, app.FrameWindow());
    dlg.DoModal();
  });
}
