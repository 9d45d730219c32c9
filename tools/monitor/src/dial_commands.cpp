// The dialling dialogs' commands: Dial DTMF, Call String, GetDigits.
#include "call_string_dialog.h"
#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "get_digits_dialog.h"

namespace {

// Serves both dialling modes. The channel Sync returns is the row marked afterwards, and a failed
// VoiceChecked ends the command before a dialog opens. Only Call String marks the row; Dial String
// leaves the cell alone here.
void DialDialog(ChanscopeCommands& commands, ChannelBook& app, int mode) {
  const int n = commands.Sync();
  if (!commands.VoiceChecked(n)) return;
  CCallStringDlg dlg(app, app.m_dialString, app.FrameWindow());
  dlg.SetMode(mode);
  if (dlg.DoModal() == IDOK && mode == kOpCallString) {
    app.SetChannelCell(n, 1, "CALL_STRING");
    app.m_channelList.Invalidate(true);
  }
}

void GetDigits(ChanscopeCommands& commands, ChannelBook& app) {
  const int n = commands.Sync();
  if (!commands.VoiceChecked(n)) return;
  CGetDigitsDlg dlg(app, app.m_digitControl, app.m_digits, app.FrameWindow());
  if (dlg.DoModal() == IDOK) {
    app.SetChannelCell(n, 1, "GET_DIGITS");
    app.m_channelList.Invalidate(true);
  }
}

}  // namespace

// The lambdas hold references to both objects, so commands and app must outlive every call made
// through the table.
void AddDialCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_DIAL_DTMF, [&commands, &app] { DialDialog(commands, app, kOpDialString); });
  commands.Add(ID_CALL_STRING, [&commands, &app] { DialDialog(commands, app, kOpCallString); });
  commands.Add(ID_GET_DIGITS, [&commands, &app] { GetDigits(commands, app); });
}
