// The firmware's line and signal functions: hook, wink and dialling, station
// ringing and tones, and the detectors (digits, call-progress tones and the
// answer monitor, activity, caller ID) run on each voice channel's line audio.
//
// registerLineFunctions() adds the "line" module to every DSP that starts
// afterwards. The module moves one 20 ms frame of each channel's audio
// between the DSP and its line port per firmware frame tick; other modules
// of the same DSP reach a channel's audio and activity detector through
// lineChannel().
#pragma once

#include "sim/board/firmware.h"
#include "sim/line/activity_detector.h"
#include "sim/line/audio.h"

namespace kl::sim::board {

void registerLineFunctions();

// One voice channel as other firmware modules see it (firmware thread only).
class LineChannelAccess {
 public:
  virtual ~LineChannelAccess() = default;
  // The 20 ms frame the channel heard from its line at this frame tick.
  virtual const line::Frame& heard() const = 0;
  // Adds audio to the frame the channel sends to its line at the next tick.
  virtual void mixToLine(const line::Frame& frame) = 0;
  // The activity detector, whose limits media operations set.
  virtual line::ActivityDetector& activity() = 0;
};

// The channel of a DSP-local channel of this DSP's line module (nullptr when
// the channel carries no voice or the module is not registered).
LineChannelAccess* lineChannel(FirmwareContext& fw, unsigned local);

}  // namespace kl::sim::board
