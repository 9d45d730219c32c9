/*
 * Keeps the state of the channels and shows it in the channel list, the status pane and the event
 * log. DiscoverBoards comes first, because the counts it reads bound the later loops;
 * InitChannelState then resets the states, and FillChannelRows builds the rows. Events enter
 * through ProcessEvent and may change a row, the log and the caller ID data, while polled status
 * goes through RefreshStatusPane. Channels count from 1: records are indexed by that number,
 * states and list rows by one less.
 */
#include "channel_book.h"

#include <QFontMetrics>

#include <algorithm>
#include <cstring>

#include "event_poller.h"
#include "kldspdll/klevents.h"
#include "kldspdll/klstatus.h"
#include "ui/ui_services.h"

namespace {

constexpr int kStatusRows = 13;
constexpr int kCellPadding = 12;  // around a list cell's text
// The values are row indices and must follow the order of the labels in BuildStatusRows. Row 9 has
// a blank label but does receive text; rows 8 and 12 have no constant.
enum StatusRow : int {
  kRowCurrentStatus = 0,
  kRowPreviousTermination = 1,
  kRowCpmResult = 2,
  kRowDigitCount = 3,
  kRowBytes = 4,
  kRowLineStatus = 5,
  kRowDigitReceived = 6,
  kRowCallerId = 7,
  kRowLineStatusNames = 9,
  kRowCpmTerm = 10,
  kRowSubTerm = 11,
};

// The third serial byte printed in hexadecimal and read back as a decimal
// number: 0x16 is 16 channels.
int ChannelCountOf(int8_t byte) {
  // Reading stops at the first letter, so 0x1A counts as 1. The byte is signed and gets extended:
  // 0x96 prints as "ffffff96" and gives 0.
  const QString hex = QString::number(uint32_t(int32_t(byte)), 16);
  int count = 0;
  for (QChar c : hex) {
    if (!c.isDigit()) break;
    count = count * 10 + c.digitValue();
  }
  return count;
}

QString EventText(uint32_t code) { return HasEventTable(code) ? EventName(code) : QString("Event: # %1").arg(code); }

}  // namespace

void ChannelBook::InitDigitControl() {
  m_digitControl.ctrlData = m_digitControl.MaxTime = m_digitControl.MaxBytes = 0;
  m_digitControl.MaxSilence = m_digitControl.MaxNoise = m_digitControl.CpmMode = 0;
  m_digitControl.TermMask = m_digitControl.MoniMask = m_digitControl.MaxDigits = 0;
  m_digitControl.DigitMask = m_digitControl.TermDigit = m_digitControl.DigitTime = 0;
  m_digitControl.StartControl = m_digitControl.ToneDuration = m_digitControl.FileIndex = 0;
  m_digitControl.FileType = 0;
  m_digitControl.Length = DigitBuffer::kSize;
  // The control points straight into m_digits, so that buffer must stay where it is for as long as
  // the control is in use.
  m_digitControl.buffer = m_digits.Bytes().data();
}

bool ChannelBook::DiscoverBoards() {
  // Built before the link check, so the texts exist even when this returns false.
  m_termTexts = BuildTermTexts();
  if (KLCheckLink(&m_sysInfo) != 0) return false;
  m_voiceChannels = int(m_sysInfo.words[4]);
  m_audioChannels = int(m_sysInfo.words[2]);
  // The cap keeps the board indices below within m_boards.
  m_boardCount = std::min(int(m_sysInfo.words[3]), kMaxBoards);
  for (int b = 0; b < m_boardCount; ++b) {
    uint8_t serial[20] = {};
    // A board that doesn't answer is reported and passed over; the others are still read.
    if (KLGetSerialNumber(b, serial, sizeof serial) != 0) {
      AfxMessageBox("KLGetSerialNumber() failed in ZRDLL");
      continue;
    }
    m_boards[size_t(b)].serialByte3 = int8_t(serial[3]);
    m_boards[size_t(b)].channelCount = ChannelCountOf(int8_t(serial[2]));
  }
  // c runs on across the boards while i starts again on each. With boards of 16 and 8 channels,
  // the second board's first channel is c = 17 and i = 0. The loop also ends once the record table
  // is full.
  int c = 1;
  for (int b = 0; b < m_boardCount; ++b) {
    for (int i = 0; i < m_boards[size_t(b)].channelCount && c <= kMaxChannelRecords; ++i, ++c) {
      ChannelRecord& r = m_channels[size_t(c)];
      r.channel = uint16_t(c);
      uint16_t lineType = 0;
      // A failed query leaves the stored line type as it was.
      if (ZRQL_Query(c, &lineType) == 0) r.lineType = lineType;
      r.board = uint16_t(b);
      r.zero = 0;
      r.indexOnBoard = uint16_t(i);
    }
  }
  for (uint16_t n = 1; n <= uint16_t(m_voiceChannels); ++n) KLSetEvents(n, 127, 1);
  return true;
}

void ChannelBook::InitChannelState() {
  for (int n = 1; n <= m_voiceChannels; ++n) {
    ChannelState& s = m_state[size_t(n - 1)];
    // Replacing the whole state returns the fields not named below to their defaults. That
    // includes the line type, so this has to run before FillChannelRows, whose SetRowTitle calls
    // fill it in.
    s = ChannelState{};
    s.channel = n;
    s.operation = kOpOnHook;
    s.switchMode = kSwitchNone;
    s.groupId = -1;
  }
}

ChannelState* ChannelBook::State(int channel) {
  // The limit is the size of the table, not the number of channels present, so a number past the
  // last voice channel may still give a state. Callers have to allow for null.
  return channel >= 1 && channel <= int(m_state.size()) ? &m_state[size_t(channel - 1)] : nullptr;
}

void ChannelBook::FillChannelRows() {
  // Row i stands for channel i + 1: the channel list never trims its rows.
  m_channelList.m_trimRows = false;
  // Status rows are addressed by fixed index as well, and trimming would shift them.
  m_statusPane.m_trimRows = false;
  m_channelList.SetChannelSelector(this);
  // The visible selection and the current channel are set together, so that the list and the event
  // title agree from the start.
  auto selectFirst = [this] {
    m_channelList.EnsureVisible(0, false);
    m_channelList.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SelectChannel(1);
  };
  for (int n = 1; n <= m_voiceChannels; ++n) {
    auto* row = new CKLListRow;
    // The cells are title, operation, switch mode, last event and that event's description;
    // UpdateChannelRow writes them by these positions.
    for (const char* text : {"", "IDLE ", " ", "NONE", "NONE"}) row->AddCell(text);
    row->SetCellText(0, QString::number(n));
    m_channelList.AddRow(row);
  }
  if (m_voiceChannels > 0) selectFirst();
  // Audio channels follow the voice channels in the numbering. With 16 voice channels, A1 sits in
  // row 16 and is channel 17.
  for (int a = 1; a <= m_audioChannels; ++a) {
    auto* row = new CKLListRow;
    row->AddCell(QString("A%1").arg(a));
    row->AddCell(" ");
    row->AddCell("NONE");
    m_channelList.AddRow(row);
  }
  // Covers a system that has audio channels alone; with both kinds it just selects row 0 again.
  if (m_audioChannels > 0) selectFirst();
  auto* blank = new CKLListRow;
  for (const char* text : {"", " ", ""}) blank->AddCell(text);
  m_channelList.AddRow(blank);
  // The rows must exist by now, since this writes into their first cell. It also stores the line
  // types that the station count below reads.
  for (int n = 1; n <= m_voiceChannels; ++n) SetRowTitle(n);
  m_stationCount = int(std::count_if(m_state.begin(), m_state.begin() + m_voiceChannels,
                                     [](const ChannelState& s) { return s.lineType == 1; }));
}

void ChannelBook::SetChannelCell(int channel, int cell, const QString& text) {
  // The item data is the row object itself. A cell the row doesn't have is ignored, so an audio
  // row with its three cells drops writes to cells 3 and 4. Callers redraw the list themselves.
  auto* row = reinterpret_cast<CKLListRow*>(m_channelList.GetItemData(channel - 1));
  if (row) row->SetCellText(cell, text);
}

bool ChannelBook::SetRowTitle(int channel) {
  uint16_t type = 0;
  if (ZRQL_Query(channel, &type) != 0) return false;
  ChannelState* s = State(channel);
  if (!s) return false;
  switch (type) {
    case 0:
      s->lineType = 0, s->isStation = 0;
      SetChannelCell(channel, 0, QString("TRUNK %1").arg(channel));
      // This does more than name the row: it puts the trunk on hook, so calling SetRowTitle during
      // a call on that line affects the call.
      KLOnHook(channel, nullptr);
      break;
    case 1:
      s->lineType = 1, s->isStation = 1;
      SetChannelCell(channel, 0, QString("STATION %1").arg(channel));
      break;
    case 2:
      s->lineType = 2, s->isStation = 0;
      SetChannelCell(channel, 0, QString("PT %1").arg(channel));
      break;
    // An unknown type keeps the old title and line type, yet the method still returns true.
    default:
      break;
  }
  m_channelList.Invalidate(true);
  return true;
}

void ChannelBook::BuildStatusRows() {
  const char* labels[kStatusRows] = {"Current Status",
                                     "Previous Termination",
                                     "CPM Result",
                                     "Digit Count",
                                     "Number of Bytes",
                                     "Line Status",
                                     "Digit Received",
                                     "Caller ID",
                                     "Event Mask",
                                     "",
                                     "GetCallResult-cpm_term",
                                     "GetCallResult-sub_term",
                                     ""};
  // Collects the widest label in pixels. A widest label of 100 asks for a column of 112 with the
  // padding, and a column that is already wider keeps its width.
  int widest = 0;
  const QFontMetrics metrics(m_statusPane.GetFont());
  for (const char* label : labels) {
    auto* row = new CKLListRow;
    row->AddCell(label);
    row->AddCell(" ");
    m_statusPane.AddRow(row);
    widest = std::max(widest, metrics.horizontalAdvance(label));
  }
  // The item names whole at the font in use.
  m_statusPane.SetColumnWidth(0, std::max(m_statusPane.GetColumnWidth(0), widest + kCellPadding));
}

void ChannelBook::SetStatusCell(int row, const QString& text) {
  auto* r = reinterpret_cast<CKLListRow*>(m_statusPane.GetItemData(row));
  if (r) r->SetCellText(1, text);
}

// The tone is stored in the table in any case but goes to the driver only once
// m_stationTonesDefined is set. An id outside the table is ignored.
void ChannelBook::DefineStationTone(int toneId, uint16_t on1, uint16_t off1, uint16_t on2, uint16_t off2,
                                    uint16_t freq1, uint16_t freq2, uint16_t volume, uint16_t cycles) {
  if (toneId < 0 || toneId >= int(m_stationTones.size())) return;
  ZRQL_TONE_PARAMS& t = m_stationTones[size_t(toneId)];
  t = ZRQL_TONE_PARAMS{on1, off1, on2, off2, freq1, freq2, volume, cycles};
  if (m_stationTonesDefined && ZRQL_ToneParams(toneId, &t) != 0) AfxMessageBox("ZRQL_ToneParams().Failure.");
}

const ZRQL_TONE_PARAMS* ChannelBook::StationTone(int toneId) const {
  return toneId >= 0 && toneId < int(m_stationTones.size()) ? &m_stationTones[size_t(toneId)] : nullptr;
}

// Fills the table for tones 2 to 8. Tone 5 is the one that uses both on/off pairs: 500 on, 200
// off, 500 on, 4000 off.
void ChannelBook::DefineDefaultStationTones() {
  DefineStationTone(2, 500, 500, 0, 0, 480, 620, 0, 0);
  DefineStationTone(3, 250, 250, 0, 0, 440, 480, 0, 0);
  DefineStationTone(4, 2000, 4000, 0, 0, 440, 480, 0, 0);
  DefineStationTone(5, 500, 200, 500, 4000, 440, 480, 0, 0);
  DefineStationTone(6, 1000, 0, 0, 0, 359, 440, 0, 0);
  DefineStationTone(7, 500, 800, 0, 0, 500, 800, 0, 0);
  DefineStationTone(8, 500, 800, 0, 0, 500, 800, 0, 0);
  // Set last, so on a first run the definitions above stay in the table; later calls of
  // DefineStationTone also reach the driver.
  m_stationTonesDefined = 1;
}

void ChannelBook::SelectChannel(int channel) {
  m_currentChannel = uint16_t(channel);
  m_eventView.SetTitle(QString("Event View (Channel %1)").arg(channel));
}

bool ChannelBook::IsVoiceChannel(int channel) {
  // Voice channels have the lowest numbers, so one comparison tells the kinds apart. The caller
  // must pass a number of at least 1.
  if (channel <= m_voiceChannels) return true;
  AfxMessageBox("This operation is not supported by Audio Channel ");
  return false;
}

bool ChannelBook::IsMuxStarted() {
  if (m_muxStarted == 1) return true;
  AfxMessageBox("Please Start the Mux System");
  return false;
}

int ChannelBook::GetToneSending(int channel) {
  // The comma shows the message and then yields 0, the same answer as for a channel that sends no
  // tone.
  if (channel < 1) return AfxMessageBox("Error : getRingStatus() channel <1."), 0;
  if (channel > SelectableChannels()) return AfxMessageBox("Error : getRingStatus().channel > total Channels.."), 0;
  const ChannelState* s = State(channel);
  return s ? s->toneSending : 0;
}

int ChannelBook::GetStationFlag(int channel) {
  if (channel < 1) return AfxMessageBox("Error : getChannelTypeStatus() channel <1...."), 0;
  if (channel > SelectableChannels())
    return AfxMessageBox("Error : getChannelTypeStatus().channel > total Channels.."), 0;
  // The flag comes from the last SetRowTitle call for this channel; the driver isn't asked here.
  const ChannelState* s = State(channel);
  return s ? s->isStation : 0;
}

void ChannelBook::SetToneSending(int channel, int on, int toneId) {
  if (channel < 1) {
    AfxMessageBox("Error : setRingStatus().channel <1 ..");
    return;
  }
  if (channel > SelectableChannels()) {
    AfxMessageBox("Error : setRingStatus()..channel > total channels.");
    return;
  }
  ChannelState* s = State(channel);
  if (!s) return;
  // The stop needs the id of the tone now playing, so it must come before the new id is stored. A
  // failure is reported, but the new state is recorded all the same. Turning a tone on just
  // records it here; the caller starts it.
  if (on == 0) ReportStationResult(ZRQL_StopSend(channel, int16_t(s->toneId)), "ZRQL_StopSend() Failure...");
  s->toneSending = on;
  s->toneId = toneId;
}

void ChannelBook::ProcessEvent(const PolledEvent& polled) {
  const int n = polled.channel;
  const KLDSP_EVENT& e = polled.event;
  const uint32_t c = e.EventCode, s = e.SubReason;
  const uint32_t t = uint32_t(e.TimeStamp);
  // The row is brought up to date for whichever channel the event belongs to, while the general
  // log line below is for the current channel.
  UpdateChannelRow(polled);
  if (uint16_t(n) == m_currentChannel) {
    // Codes up to 76 and from 129 to 160 are logged with their names; those between and above
    // appear as bare numbers.
    if (c <= 76) {
      m_eventView.AddLine(
          QString("Ch. %1  %2(# %3) SubCode: %4    TimeStamp %5").arg(n).arg(EventName(c)).arg(c).arg(s).arg(t));
    } else if (c >= 129 && c <= 160) {
      m_eventView.AddLine(
          QString("Ch. %1  %2(#%3) SubCode: %4     TimeStamp: %5").arg(n).arg(EventName(c)).arg(c).arg(s).arg(t));
    } else {
      m_eventView.AddLine(QString("Ch. %1 Event: # %2 SubCode: %3  TimeStamp: %4").arg(n).arg(c).arg(s).arg(t));
    }
    // Adds a second line when the event is EVT_CPM_STOP and does nothing for other codes.
    CpmResultText(c, s, 0);
  }
  // The caller ID events are handled for any channel, not just the current one.
  switch (c) {
    case EVT_CALLID_START:
      m_eventView.AddLine(QString("Ch. %1 Caller ID message type: %2    TimeStamp %3").arg(n).arg(s).arg(t));
      m_callerIdType = int(s);
      break;
    case EVT_CALLID_STOP:
      // Digits are shown only if an earlier message gave a nonzero length.
      if (m_callerIdLength != 0) {
        m_eventView.AddLine(QString("Ch. %1 Received Digits:  %2 ").arg(n).arg(polled.callerIdDigits));
        SetStatusCell(kRowCallerId, polled.callerIdDigits);
        m_statusPane.Invalidate(true);
        // Tells ClearDigitRows that there is something to wipe.
        m_digitsShown = 1;
      }
      m_eventView.AddLine(QString("Ch. %1 Caller ID stop ").arg(n));
      break;
    case EVT_CALLID_MSGLEN:
      m_eventView.AddLine(QString("Ch. %1 Caller ID message length: %2    TimeStamp %3").arg(n).arg(s).arg(t));
      m_callerIdLength = int(s);
      // The next collection must fit the 64-byte digit buffer.
      m_digitControl.MaxDigits = std::min<uint32_t>(s, DigitBuffer::kSize - 1);
      // A length of 100 gives 63 for MaxDigits and 64 here, while 20 passes through both
      // unchanged.
      m_digitControl.Length = std::min<uint32_t>(s, DigitBuffer::kSize);
      break;
    default:
      break;
  }
}

void ChannelBook::UpdateChannelRow(const PolledEvent& polled) {
  const int n = polled.channel;
  const uint32_t c = polled.event.EventCode;
  if (n > SelectableChannels()) return;
  ChannelState* state = State(n);
  // This has to look at the operation before the end of this method resets it to idle or on hook.
  if (polled.terminating && state && state->operation == kOpGetDigits) {
    SetStatusCell(kRowDigitReceived, m_digits.Text());
    m_statusPane.Invalidate(true);
    m_digitsShown = 1;
  }
  SetChannelCell(n, 1, state ? OperationText(state->operation) : QString());
  SetChannelCell(n, 2, state ? SwitchModeText(state->switchMode) : QString());
  // A plain I/O completion leaves the last event and its description in the row.
  if (c != EVT_IO_COMPLETED) {
    SetChannelCell(n, 4, EventDescription(m_termTexts, c));
    SetChannelCell(n, 3, EventText(c));
  }
  // The line status counts only if it was read along with the event. Bit 0x08 means on hook, so
  // 0x18 shows ONHOOK, and this replaces the operation text written above.
  if (polled.terminating && polled.statusRead) {
    const bool onHook = polled.lineStatus & 0x08;
    SetChannelCell(n, 1, onHook ? "ONHOOK" : "IDLE");
    if (state) state->operation = onHook ? kOpOnHook : kOpIdle;
  }
  m_channelList.Invalidate(true);
}

// With asText nonzero the text is returned and nothing is logged; with 0 it goes to the event log
// and the result is empty. A code other than EVT_CPM_STOP gives an empty result either way.
QString ChannelBook::CpmResultText(uint32_t eventCode, uint32_t subCode, int asText) {
  if (eventCode != EVT_CPM_STOP) return {};
  QString text = CpmResult(subCode);
  if (asText) return text;
  m_eventView.AddLine(text);
  return {};
}

void ChannelBook::RefreshStatusPane(const PolledStatus& polled) {
  if (polled.channel > SelectableChannels() || polled.channel != m_currentChannel) return;
  const auto& w = polled.status.words;
  const auto& r = polled.callResult.words;
  // These are the very words the rows below are made from, so equal values mean equal texts and
  // the redraw can be skipped, even after a change of channel. A word newly shown in the pane must
  // join this array, or its changes would go unnoticed.
  const std::array<int64_t, 9> values{w[8], w[2], w[4], w[1], w[6], w[5], w[9], r[1], r[8]};
  if (values == statusCache_) return;
  statusCache_ = values;
  SetStatusCell(kRowCurrentStatus, ChannelFunctionText(w[2]));
  // A table can cover a code and still have no name for it, hence both tests; such a code is shown
  // by number.
  SetStatusCell(kRowPreviousTermination,
                HasEventTable(w[4]) && !EventName(w[4]).isEmpty() ? EventName(w[4]) : QString("Event:%1 ").arg(w[4]));
  SetStatusCell(kRowCpmResult, QString::number(w[9]));
  SetStatusCell(kRowDigitCount, QString(" %1").arg(w[6]));
  SetStatusCell(kRowBytes, QString(" %1").arg(w[5]));
  SetStatusCell(kRowLineStatus, LineFlagsText(w[8]));
  SetStatusCell(kRowLineStatusNames, LineStatusText(w[1]));
  SetStatusCell(kRowCpmTerm, CpmResultText(EVT_CPM_STOP, r[1], 1));
  SetStatusCell(kRowSubTerm, IsCpmSubTerm(r[8]) ? CpmResultText(EVT_CPM_STOP, r[8], 1)
                                                : QString("prev_subTerm Value :%1").arg(r[8]));
  m_statusPane.Invalidate(true);
}

void ChannelBook::StopStationTones() {
  for (int n = 1; n <= m_voiceChannels && n <= int(m_state.size()); ++n) {
    const ChannelState& s = m_state[size_t(n - 1)];
    // Stops the tone directly instead of through SetToneSending, so a failure brings up no message
    // box.
    if (s.toneSending == 1) ZRQL_StopSend(n, int16_t(s.toneId));
  }
}

const ChannelRecord* ChannelBook::Record(int channel) const {
  // The number is the index here and slot 0 stays out of reach, unlike State, which subtracts one.
  return channel >= 1 && channel <= kMaxChannelRecords ? &m_channels[size_t(channel)] : nullptr;
}

void ChannelBook::SetOperation(int channel, int32_t code) {
  // Audio channels are left alone: neither their state nor their row changes.
  if (channel > m_voiceChannels) return;
  if (ChannelState* s = State(channel)) s->operation = code;
  SetChannelCell(channel, 1, OperationText(code));
  m_channelList.Invalidate(true);
  m_eventView.Update();
}

void ChannelBook::SetSwitchMode(int channel, int32_t code) {
  if (ChannelState* s = State(channel)) s->switchMode = code;
  SetChannelCell(channel, 2, SwitchModeText(code));
  m_channelList.Invalidate(true);
}

void ChannelBook::RestoreHookState() {
  const int n = m_currentChannel;
  KL_CHANNEL_STATUS status{};
  KLGetStatus(n, &status);
  const bool onHook = status.words[8] & 0x08;
  // For a voice channel SetOperation rewrites this cell with its own text right after. For an
  // audio channel it returns early, so the text set here is the one that stays.
  SetChannelCell(n, 1, onHook ? "ONHOOK" : "IDLE");
  SetOperation(n, onHook ? kOpOnHook : kOpIdle);
}

void ChannelBook::ClearDigitRows() {
  // Skips the redraw when no digits have been shown since the last clearing.
  if (!m_digitsShown) return;
  SetStatusCell(kRowDigitReceived, "");
  SetStatusCell(kRowCallerId, "");
  m_statusPane.Invalidate(true);
  m_digitsShown = 0;
}

void ChannelBook::RefreshDigitCount() {
  KL_CHANNEL_STATUS status{};
  // Asks the driver directly, so the count is right at once instead of after the next poll.
  KLGetStatus(m_currentChannel, &status);
  SetStatusCell(kRowDigitCount, QString(" %1").arg(status.words[6]));
  m_statusPane.Invalidate(true);
}

// Returns 1 for success and 0 for failure. The code for an unavailable feature replaces the
// caller's message with one about trunk channels.
int ChannelBook::ReportStationResult(uint32_t code, const QString& message) {
  if (code == 0) return 1;
  AfxMessageBox(code == KL_RET_NOT_AVAILABLE ? QString("This Feature is not supported for Trunk Channel") : message);
  return 0;
}

bool ChannelBook::HasFaxFeature(int channel) {
  if (channel > m_voiceChannels) return false;
  // Turns the overall number into a position on a board. With boards of 16 and 8, channel 20
  // exceeds 16, leaves 4, and so falls on the second board.
  int remaining = channel;
  for (int b = 0; b < m_boardCount; ++b) {
    KL_BOARD_INFO info{};
    if (KLGetBoardInfo(b, &info) != 0) {
      AfxMessageBox("Not able to Get Board Information To check for Fax Support ..");
      return false;
    }
    const int count = int(info.words[7]);
    // The board that holds the channel decides the answer; later boards aren't queried.
    if (remaining <= count) return (info.words[9] & 0x10) != 0;
    remaining -= count;
  }
  return false;
}
