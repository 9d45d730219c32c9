/*
 * Resets the media settings to fixed start values and keeps one format position per channel in an
 * array that grows on demand.
 */
#include "media_defaults.h"

#include <algorithm>

#include "channel_state.h"

namespace {

constexpr const char* kDefaultFileName = "Test.Vox";
constexpr uint32_t kNoEndDigit = 0xFFFFFFFF;

void ResetControl(KL_IO_CONTROL& io, uint32_t startControl, uint32_t toneDuration) {
  // The start-control data is left as it is.
  io.Reserved0 = 0;
  io.MaxTime = 40000;
  io.MaxBytes = 0;
  io.MaxSilence = 4000;
  io.MaxNoise = 6000;
  io.CpmMode = io.TermMask = io.MoniMask = io.MaxDigits = io.DigitMask = 0;
  io.TermDigit = kNoEndDigit;
  io.DigitTime = 0;
  io.StartControl = startControl;
  io.ToneDuration = toneDuration;
  io.TermControl = io.FileIndex = io.Reserved17 = 0;
  io.FileType = 2048;
  io.Length = 64000;
  io.buffer = nullptr;
}

void ResetFax(KLFAX_IO_CONTROL& io) { io = KLFAX_IO_CONTROL{0, 0, 2, 1, 1, 1, {}}; }

}  // namespace

// File and buffer modes share one control block, so resetting either resets both. The file name is
// reset for each mode, even one the switch does not know.
void MediaDefaults::ResetMediaDefaults(int mode) {
  switch (mode) {
    case kOpPlayFile:
    case kOpPlayBuffer:
      ResetControl(playControl, 0, 0);
      break;
    case kOpRecordFile:
    case kOpRecordBuffer:
      ResetControl(recordControl, 2, 400);
      break;
    case kOpReceiveFax:
      ResetFax(faxReceive);
      break;
    case kOpSendFax:
      ResetFax(faxSend);
      break;
    default:
      break;
  }
  fileName = kDefaultFileName;
}

void MediaDefaults::ResetAllMediaDefaults() {
  // Four modes are enough, because the buffer modes use the same blocks as the file modes.
  for (int mode : {kOpPlayFile, kOpRecordFile, kOpReceiveFax, kOpSendFax}) ResetMediaDefaults(mode);
  faxInfo = KLFAX_INFO{};
}

// A negative channel, or one never stored, gives 0 instead of reading outside the array.
int MediaDefaults::ChannelFormat(int channel) const {
  return channel >= 0 && size_t(channel) < channelFormat.size() ? channelFormat[size_t(channel)] : 0;
}

void MediaDefaults::SetChannelFormat(int channel, int position) {
  if (channel < 0) return;
  // Storing channel 5 in an empty array makes it six long; channels 0 to 4 then read as 0.
  if (size_t(channel) >= channelFormat.size()) channelFormat.resize(size_t(channel) + 1);
  channelFormat[size_t(channel)] = position;
}
