// The monitor's bookkeeping, the application object's state: the boards and
// channels found through the board API, each channel's state, the
// phone-side tone table, the panes, and what the event poller's findings
// change in them.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "channel_rows.h"
#include "channel_state.h"
#include "digit_buffer.h"
#include "event_log.h"
#include "event_texts.h"
#include "kldspdll/kldspdll.h"
#include "listview/kl_list_view.h"
#include "media_defaults.h"
#include "record_buffer.h"
#include "station_tones.h"

class QWidget;
struct PolledEvent;
struct PolledStatus;

constexpr int kMaxBoards = 16;
constexpr int kMaxChannelRecords = 513;

class ChannelBook : public ChannelSelector, public ChannelRows, public StationTones {
 public:
  ChannelBook() = default;
  virtual ~ChannelBook() = default;
  ChannelBook(const ChannelBook&) = delete;
  ChannelBook& operator=(const ChannelBook&) = delete;

  // The digit-collection control: no limits, the 64-byte digit buffer.
  void InitDigitControl();
  bool DiscoverBoards();
  void InitChannelState();
  void FillChannelRows();
  bool SetRowTitle(int channel);
  void BuildStatusRows();
  const ZRQL_TONE_PARAMS* StationTone(int toneId) const override;
  void DefineStationTone(int toneId, uint16_t on1, uint16_t off1, uint16_t on2, uint16_t off2, uint16_t freq1,
                         uint16_t freq2, uint16_t volume, uint16_t cycles) override;
  void DefineDefaultStationTones() override;
  void SelectChannel(int channel) override;
  int SelectableChannels() const override { return m_voiceChannels + m_audioChannels; }
  bool IsVoiceChannel(int channel);
  bool IsMuxStarted();
  int GetToneSending(int channel);
  int GetStationFlag(int channel);
  void SetToneSending(int channel, int on, int toneId);

  // The event poller's findings, on the user-interface thread.
  void ProcessEvent(const PolledEvent& event);
  void RefreshStatusPane(const PolledStatus& status);
  void UpdateChannelRow(const PolledEvent& event);
  // Writes the call-progress line of EVT_CPM_STOP to the Event View, or gives its text.
  QString CpmResultText(uint32_t eventCode, uint32_t subCode, int asText);
  void StopStationTones();

  ChannelState* State(int channel) override;
  int CurrentChannel() const override { return m_currentChannel; }
  int VoiceChannels() const override { return m_voiceChannels; }
  int AudioChannels() const override { return m_audioChannels; }

  // What commands keep in step with the channel list and the status pane.
  void SetOperation(int channel, int32_t code) override;
  void SetSwitchMode(int channel, int32_t code) override;
  void RestoreHookState() override;
  void ClearDigitRows();
  void RefreshDigitCount();
  int ReportStationResult(uint32_t code, const QString& message);
  bool HasFaxFeature(int channel);
  const ChannelRecord* Record(int channel) const;
  // The main window as the parent of dialogs; null before it exists.
  virtual QWidget* FrameWindow() const { return nullptr; }

  std::array<BoardEntry, kMaxBoards> m_boards{};
  std::vector<ChannelRecord> m_channels = std::vector<ChannelRecord>(kMaxChannelRecords + 1);
  QString m_faxFile = "Fax.Raw", m_faxWidth = "1728 Pix/215mm", m_faxLength = "297 mm", m_faxFormat = "KLFAX_RAW",
          m_faxResolution = "3.85 mm";
  int m_stationCount = 0;
  int m_stationTonesDefined = 0;
  uint8_t m_digitsShown = 0;
  DigitBuffer m_digits;
  int m_boardCount = 0;
  KL_IO_CONTROL m_digitControl{};
  std::array<ZRQL_TONE_PARAMS, 9> m_stationTones{};
  uint8_t m_muxStarted = 0;
  int m_callerIdLength = 0;
  int m_callerIdType = 0;
  int m_audioChannels = 0;
  std::atomic<uint16_t> m_currentChannel{1};
  KL_SYSTEM_INFO m_sysInfo{};
  int m_voiceChannels = 0;
  std::vector<ChannelState> m_state;
  std::vector<TermText> m_termTexts;
  std::vector<JoinRecord> m_joins;
  std::vector<GroupRecord> m_groups;
  int m_busType = 0;
  QString m_dialString;  // the last string dialled
  // The last masks the mask dialogs set, one for all channels; a line event
  // mask of 0 is none set yet.
  uint16_t m_termMask = 0xFF01;
  uint16_t m_moniMask = 0x25;
  uint16_t m_lineEventMask = 0;
  // The media and fax dialogs' parameters, and the buffer of the last Record Buffer.
  MediaDefaults m_mediaDefaults;
  RecordBuffer m_recordBuffer;
  KL_USR_GEN m_lastUserTone{};  // the last user tone played

  // The panes (created by the view).
  CKLListView m_channelList;
  CStatusListCtrl m_statusPane;
  EventLog m_eventView;

  // Cell texts of a channel's row and of the status pane's rows.
  void SetChannelCell(int channel, int cell, const QString& text);
  void SetStatusCell(int row, const QString& text);

 private:
  // The values the status pane shows: status words 8, 2, 4, 1, 6, 5, 9 and
  // call-result words 1 and 8.
  std::array<int64_t, 9> statusCache_{-1, -1, -2, -1, 0, 0, 0, -1, -1};
};
