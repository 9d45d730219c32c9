// The channel bookkeeping a dialog keeps in step with the channel list: the
// current channel, the channel counts, a voice channel's state, and the
// operation and switching codes its row shows.
#pragma once

#include <cstdint>

struct ChannelState;

class ChannelRows {
 public:
  virtual int CurrentChannel() const = 0;
  virtual int VoiceChannels() const = 0;
  virtual int AudioChannels() const = 0;
  virtual ChannelState* State(int channel) = 0;
  virtual void SetOperation(int channel, int32_t code) = 0;
  virtual void SetSwitchMode(int channel, int32_t code) = 0;
  // The current channel's row back to ONHOOK or IDLE as its line status says.
  virtual void RestoreHookState() = 0;

 protected:
  ~ChannelRows() = default;
};
