/*
 * Maps command ids to handlers and carries out the hook, digit, wink, switching and station tone
 * commands. Run looks an id up, asks IsEnabled about the current channel and calls the handler.
 * Most channel handlers first call Sync, so they act on the row picked in the channel list, then
 * check the channel, make the library call and bring the book's state and rows into line. Joins,
 * groups and m_muxStarted live in the book, shared with the other users of it.
 */
#include "commands.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "channel_book.h"
#include "dialog_commands.h"
#include "kldspdll/klstatus.h"
#include "request_result.h"
#include "ui/dialog.h"
#include "ui/ui_services.h"

namespace {

struct StationCommand {
  unsigned id;
  int tone;
};
// Ids and tones do not run in step: 32784 is tone 1, but 32785 is tone 4 and 32788 is tone 2. The
// tone therefore has to be looked up, not computed from the id.
const StationCommand kStationCommands[] = {{32783, 0}, {32784, 1}, {32788, 2}, {32789, 3}, {32785, 4},
                                           {32786, 5}, {32787, 6}, {32790, 7}, {32791, 8}};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg() : CDialog(100) {}

 protected:
  void CreateControls(QDialog& w) override {
    w.setWindowTitle("About Chanscope");
    auto* layout = new QVBoxLayout(&w);
    auto* icon = new QLabel(&w);
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    layout->addWidget(icon);
    layout->addWidget(new QLabel("Chanscope Version 5.3.0", &w));
    auto* ok = Control(IDOK, new QPushButton("OK", &w));
    ok->setDefault(true);
    layout->addWidget(ok);
  }
};

}  // namespace

// Returns -1 for an id that is no tone command, since 0 is a valid tone; callers test for >= 0.
int ChanscopeCommands::StationTone(unsigned id) {
  for (const auto& c : kStationCommands)
    if (c.id == id) return c.tone;
  return -1;
}

ChanscopeCommands::ChanscopeCommands(ChannelBook& book) : book_(book) {
  handlers_ = {
      {ID_STOP_LINK, [this] { StopLink(); }},
      {ID_APP_EXIT,
       [this] {
         if (QWidget* frame = book_.FrameWindow()) frame->close();
       }},
      {ID_OFFHOOK, [this] { OffHook(); }},
      {ID_ONHOOK, [this] { OnHook(); }},
      {ID_READ_DTMF, [this] { ReadDtmf(); }},
      {ID_FLUSH_DIGITS, [this] { FlushDigits(); }},
      {ID_STOP_CHANNEL, [this] { StopChannel(); }},
      {ID_WINK, [this] { Wink(); }},
      {ID_START_MUX, [this] { StartMux(); }},
      {ID_STOP_MUX, [this] { StopMux(); }},
      {ID_RESET_MUX, [this] { ResetMux(); }},
      {ID_CLEAR_EVENTS, [this] { book_.m_eventView.Clear(); }},
      {ID_STOP_SEND, [this] { book_.SetToneSending(book_.m_currentChannel, 0, -1); }},
      {ID_APP_ABOUT, [this] { About(); }},
  };
  // Each handler keeps its own copy of the tone, so nothing refers to the loop variable after the
  // loop ends.
  for (const auto& c : kStationCommands) handlers_[c.id] = [this, tone = c.tone] { SendStationTone(tone); };
  AddDialogCommands(*this, book_);
}

// A channel without state counts as no station, and that test comes first so the null pointer is
// never read. For id 32788 (tone 2) the answer is yes only on a station whose toneSending is not
// 1; stopping a tone needs just the station.
bool ChanscopeCommands::IsEnabled(unsigned id) const {
  if (!HasHandler(id)) return false;
  const ChannelState* s = book_.State(book_.m_currentChannel);
  const bool station = s && s->isStation != 0;
  if (StationTone(id) >= 0) return station && s->toneSending != 1;
  if (id == ID_STOP_SEND) return station;
  if (id == ID_TONE_SETUP) return book_.m_stationCount > 0;
  return true;
}

void ChanscopeCommands::Run(unsigned id) {
  auto it = handlers_.find(id);
  // The enabled state is tested again here because the command can arrive by a route that did not
  // ask first.
  if (it != handlers_.end() && IsEnabled(id)) it->second();
}

// The list's row has to be applied before m_currentChannel is read, otherwise a command would act
// on the previously selected channel.
int ChanscopeCommands::Sync() {
  book_.m_channelList.SelectChannelFromRow();
  return book_.m_currentChannel;
}

bool ChanscopeCommands::VoiceChecked(int channel) { return book_.IsVoiceChannel(channel); }

bool ChanscopeCommands::MuxChecked() { return book_.IsMuxStarted(); }

// Shows the refusal itself, so a caller only has to return on false.
bool ChanscopeCommands::FaxChecked(int channel) {
  if (book_.HasFaxFeature(channel)) return true;
  AfxMessageBox("This Channel does not support Fax Feature..");
  return false;
}

void ChanscopeCommands::OffHook() {
  const int n = Sync();
  if (!VoiceChecked(n)) return;
  const ChannelRecord* r = book_.Record(n);
  // Hook commands are for trunk channels, line type 0; stations (1) and type 2 are turned away
  // before the library is called.
  if (!r || r->lineType != 0) {
    AfxMessageBox("Feature is not available..");
    return;
  }
  if (!Accepted(KLOffHook(n, nullptr))) AfxMessageBox("KLOffHook() fails");
  book_.SetOperation(n, kOpIdle);
}

void ChanscopeCommands::OnHook() {
  const int n = Sync();
  if (!VoiceChecked(n)) return;
  const ChannelRecord* r = book_.Record(n);
  if (!r || r->lineType != 0) {
    AfxMessageBox("Feature is not available..");
    return;
  }
  const uint32_t result = KLOnHook(n, nullptr);
  if (result == KL_RET_NOT_AVAILABLE)
    AfxMessageBox("Feature is not available");
  else if (!Accepted(result))
    AfxMessageBox("KLOnHook() fails..");
  book_.SetOperation(n, kOpOnHook);
  book_.ClearDigitRows();
}

void ChanscopeCommands::ReadDtmf() {
  const int n = Sync();
  if (!VoiceChecked(n)) return;
  uint8_t digit = 0;  // shown as read, even when nothing was
  KLReadDigit(n, &digit);
  // A digit of 0 is turned into empty text, so the line then ends after the colon; 0x35 would show
  // as 5.
  book_.m_eventView.AddLine(QString("Ch. %1 DTMF digit: %2").arg(n).arg(digit ? QString(QChar(digit)) : QString()));
  book_.RefreshDigitCount();
}

void ChanscopeCommands::FlushDigits() {
  const int n = book_.m_currentChannel;
  if (!VoiceChecked(n)) return;
  KLClearDigits(n);
  book_.RefreshDigitCount();
  book_.ClearDigitRows();
}

void ChanscopeCommands::StopChannel() {
  KLStopChannel(Sync());
  book_.ClearDigitRows();
}

void ChanscopeCommands::Wink() {
  const ChannelRecord* current = book_.Record(book_.m_currentChannel);
  if (!current || current->lineType != 0) {
    AfxMessageBox("Feature is not available");
    return;
  }
  const int n = Sync();
  if (!VoiceChecked(n)) return;
  // Zeroed first, so if KLGetStatus writes nothing, bit 0x08 reads as clear and the command ends
  // without winking.
  KL_CHANNEL_STATUS status{};
  KLGetStatus(n, &status);
  if (!(status.words[8] & 0x08)) return;  // off hook: nothing to wink
  // The cell is changed ahead of the request, which is why a refused wink has to go through
  // RestoreHookState to take the text back.
  book_.SetChannelCell(n, 1, "WINK");
  book_.m_channelList.Invalidate(true);
  const uint32_t result = KLWink(n, nullptr);
  if (Accepted(result)) {
    book_.SetOperation(n, kOpWink);
    return;
  }
  if (result == KL_RET_NOT_AVAILABLE) AfxMessageBox("Feature is not available");
  AfxMessageBox("KLWink Failed...");
  book_.RestoreHookState();
}

// Channels are numbered from 1, so the loop includes m_voiceChannels itself. A groupId of -1
// stands for no group, and the row is reset even for a channel that has no state.
void ChanscopeCommands::ResetSwitching() {
  for (int n = 1; n <= book_.m_voiceChannels; ++n) {
    if (ChannelState* s = book_.State(n)) {
      s->channel = n;
      s->switchMode = kSwitchNone;
      s->groupId = -1;
      s->groupDirection = 0;
    }
    book_.SetSwitchMode(n, kSwitchNone);
  }
}

void ChanscopeCommands::StartMux() {
  uint16_t reply = 0;
  KLStartMUX(&reply);
  book_.m_joins.clear();
  book_.m_groups.clear();
  AfxMessageBox(" MUX system have been Started");
  ResetSwitching();
  // EndSwitching accepts Stop and Reset only while this is 1.
  book_.m_muxStarted = 1;
}

// Stop and Reset act only on a started switch: the switch's request, then
// the application's joins and groups forgotten.
bool ChanscopeCommands::EndSwitching(uint32_t (*request)()) {
  if (book_.m_muxStarted != 1) {
    AfxMessageBox("Mux System has not been started");
    return false;
  }
  request();
  book_.m_joins.clear();
  book_.m_groups.clear();
  return true;
}

void ChanscopeCommands::StopMux() {
  if (!EndSwitching(KLStopMUX)) return;
  AfxMessageBox("All MUX connections have been disconnected");
  ResetSwitching();
  book_.m_muxStarted = 0;
}

// Unlike StopMux, this splits the connections but leaves the switch started, so a further Reset or
// Stop is still accepted.
void ChanscopeCommands::ResetMux() {
  if (!EndSwitching(KLSplitAll)) return;
  for (int n = 1; n <= book_.m_voiceChannels; ++n) book_.SetSwitchMode(n, kSwitchNone);
  AfxMessageBox("MUX System has been Reset.All connections have been disconnected ");
  book_.m_muxStarted = 1;
}

// Resets the bookkeeping along with the link: joins, groups and station tones go first, then each
// voice channel's state. Trunks are hung up and become on hook, the others idle. A type 1 channel
// keeps its isStation flag, while types 0 and 2 lose it; a type 1 channel thus ends with operation
// 10003 and can take tones again.
void ChanscopeCommands::StopLink() {
  KLStopLink();
  book_.m_joins.clear();
  book_.m_groups.clear();
  AfxMessageBox("Whole system is reset");
  book_.StopStationTones();
  for (int n = 1; n <= book_.m_voiceChannels; ++n) {
    ChannelState* s = book_.State(n);
    if (!s) continue;
    if (s->lineType == 0) {
      KLOnHook(n, nullptr);
      s->operation = kOpOnHook;
      s->isStation = 0;
    } else {
      s->operation = kOpIdle;
      if (s->lineType == 2) s->isStation = 0;
    }
    s->toneSending = 0;
    s->channel = n;
    s->switchMode = kSwitchNone;
    s->groupId = -1;
    s->groupDirection = 0;
  }
}

void ChanscopeCommands::SendStationTone(int tone) {
  const int n = book_.m_currentChannel;
  const ChannelRecord* r = book_.Record(n);
  // Only a station channel takes a phone-side tone; others report the library's refusal.
  const uint32_t result = r && r->lineType == 1 ? ZRQL_Send(n, tone) : KL_RET_NOT_AVAILABLE;
  // The tone is marked as sending only when the report returns nonzero. While a station's
  // toneSending is 1, IsEnabled refuses all nine tone commands, so the mark must be cleared, as
  // ID_STOP_SEND does, before another tone can be sent.
  if (book_.ReportStationResult(result, "ZRQL_Send() Failure..")) book_.SetToneSending(n, 1, tone);
}

void ChanscopeCommands::About() {
  CAboutDlg about;
  about.DoModal();
}
