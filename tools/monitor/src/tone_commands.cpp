// The tone dialogs' commands: AlertParams, PlayUsrTone.
#include <QString>

#include "alert_tone_dialog.h"
#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "ui/ui_services.h"
#include "user_tone_dialog.h"

namespace {

void AlertParams(ChannelBook& app) {
  KL_ALERT_TONE tone{};
  if (const uint32_t result = KLGetAlertTone(app.m_currentChannel, &tone))
    AfxMessageBox(QString("KLGetAlertTone() fails 0x%1").arg(result, 0, 16));
  CAlertToneDlg dlg(app, app.FrameWindow());
  dlg.m_frequency = tone.frequency;
  dlg.m_amplitude = tone.amplitude;
  dlg.m_duration = tone.duration;
  // The low 16 bits come from interval and the high 16 from reserved: 5 and 0 give 5, while 5 and
  // 1 would give 65541.
  dlg.m_interval = int32_t(uint32_t(tone.interval) | uint32_t(tone.reserved) << 16);
  dlg.DoModal();
}

void PlayUserTone(ChanscopeCommands& commands, ChannelBook& app) {
  const int n = commands.Sync();
  if (!commands.VoiceChecked(n)) return;
  app.m_channelList.Invalidate(true);
  // The dialog works on m_lastUserTone by reference, so the tone entered here is still there the
  // next time the command runs.
  CUserToneDlg dlg(app, app.m_lastUserTone, app.FrameWindow());
  dlg.DoModal();
}

}  // namespace

void AddToneCommands(ChanscopeCommands& commands, ChannelBook& app) {
  // The handlers capture by reference, so app, and commands in the second one, must outlive the
  // registered commands.
  commands.Add(ID_ALERT_PARAMS, [&app] { AlertParams(app); });
  commands.Add(ID_PLAY_USR_TONE, [&commands, &app] { PlayUserTone(commands, app); });
}
