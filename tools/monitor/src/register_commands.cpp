// The register dialogs' commands: PSTN, PXD, ACTD, DTMF, Volume, Gain.
#include "actd_dialog.h"
#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "dtmf_dialog.h"
#include "pstn_dialog.h"
#include "pxd_dialog.h"
#include "volume_gain_dialog.h"

namespace {

// The dialog lives on the stack, so it is gone once DoModal returns.
template <typename Dialog>
void Open(ChannelBook& app) {
  Dialog dlg(app, app.FrameWindow());
  dlg.DoModal();
}

// Syncs before the dialog is built, and sets the mode before DoModal, while the dialog is not yet
// running.
void VolumeGain(ChanscopeCommands& commands, ChannelBook& app, int mode) {
  commands.Sync();
  CVolumeGainDlg dlg(app, app.FrameWindow());
  dlg.m_mode = mode;
  dlg.DoModal();
}

}  // namespace

// The handlers hold commands and app by reference, so both must outlive the registered commands.
void AddRegisterCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_PSTN, [&app] { Open<CPstnDlg>(app); });
  commands.Add(ID_PXD, [&app] { Open<CPxdDlg>(app); });
  commands.Add(ID_ACTD, [&app] { Open<CActdDlg>(app); });
  commands.Add(ID_DTMF_REGS, [&app] { Open<CDtmfDlg>(app); });
  commands.Add(ID_VOLUME, [&commands, &app] { VolumeGain(commands, app, CVolumeGainDlg::kVolume); });
  commands.Add(ID_GAIN, [&commands, &app] { VolumeGain(commands, app, CVolumeGainDlg::kGain); });
}
