// The media dialogs' commands: PlayFile, PlayBuf, RecFile, RecBuf, Play
// Index File.
#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "media_dialog.h"
#include "play_index_dialog.h"

namespace {

// Sync runs before the dialog is built, and its result is what VoiceChecked tests. If that check
// fails, no dialog opens. The mode has to be set before DoModal, which returns only when the
// dialog closes.
void MediaDialog(ChanscopeCommands& commands, ChannelBook& app, int mode, bool voiceOnly) {
  const int n = commands.Sync();
  if (voiceOnly && !commands.VoiceChecked(n)) return;
  CMediaDlg dlg(app, app.m_mediaDefaults, app.m_recordBuffer, app.FrameWindow());
  dlg.SetMode(mode);
  dlg.DoModal();
}

void PlayIndexDialog(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Sync();
  CPlayIndexDlg dlg(app, app.m_mediaDefaults, app.FrameWindow());
  dlg.DoModal();
}

}  // namespace

// The two buffer commands ask for the voice check and the two file commands do not. The handlers
// keep references to `commands` and `app`, so both must outlive them.
void AddMediaCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_PLAY_FILE, [&commands, &app] { MediaDialog(commands, app, kOpPlayFile, false); });
  commands.Add(ID_PLAY_BUFFER, [&commands, &app] { MediaDialog(commands, app, kOpPlayBuffer, true); });
  commands.Add(ID_RECORD_FILE, [&commands, &app] { MediaDialog(commands, app, kOpRecordFile, false); });
  commands.Add(ID_RECORD_BUFFER, [&commands, &app] { MediaDialog(commands, app, kOpRecordBuffer, true); });
  commands.Add(ID_PLAY_INDEX_FILE, [&commands, &app] { PlayIndexDialog(commands, app); });
}
