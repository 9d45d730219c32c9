// The monitor's commands by identifier: which exist (a command without a
// handler is disabled), which are enabled for the current channel, and what
// each does. Each family of dialogs adds its commands with Add (see
// dialog_commands.h).
#pragma once

#include <QString>

#include <cstdint>

#include <functional>
#include <map>

#include "command_target.h"

class ChannelBook;

enum : unsigned {
  ID_STOP_LINK = 40089,
  ID_APP_EXIT = 57665,
  ID_OFFHOOK = 40013,
  ID_ONHOOK = 40014,
  ID_READ_DTMF = 40085,
  ID_FLUSH_DIGITS = 40086,
  ID_STOP_CHANNEL = 40068,
  ID_WINK = 40011,
  ID_START_MUX = 40003,
  ID_STOP_MUX = 40004,
  ID_RESET_MUX = 40021,
  ID_CLEAR_EVENTS = 32779,
  ID_POWER_RING1 = 32783,
  ID_POWER_RING2 = 32784,
  ID_STOP_SEND = 32792,
  ID_TONE_SETUP = 32793,
  ID_APP_ABOUT = 57664,
};

class ChanscopeCommands : public CommandTarget {
 public:
  explicit ChanscopeCommands(ChannelBook& book);
  virtual ~ChanscopeCommands() = default;

  bool HasHandler(unsigned id) const override { return handlers_.count(id) != 0; }
  bool IsEnabled(unsigned id) const override;
  void Run(unsigned id) override;
  // The station tone a station command sends, -1 for other commands.
  static int StationTone(unsigned id);
  void Add(unsigned id, std::function<void()> handler) { handlers_[id] = std::move(handler); }

  // The command table's checks. "Sync": the selected row's channel becomes
  // current; gives the channel.
  int Sync();
  bool VoiceChecked(int channel);
  // "Mux": the switch must have been started.
  bool MuxChecked();
  // "Fax": the channel's board must have the fax feature.
  bool FaxChecked(int channel);

 private:
  void OffHook();
  void OnHook();
  void ReadDtmf();
  void FlushDigits();
  void StopChannel();
  void Wink();
  void StartMux();
  void StopMux();
  void ResetMux();
  void StopLink();
  void SendStationTone(int tone);
  void About();
  void ResetSwitching();
  bool EndSwitching(uint32_t (*request)());

  ChannelBook& book_;
  std::map<unsigned, std::function<void()>> handlers_;
};
