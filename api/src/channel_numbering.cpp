// Global channel numbering: checks of a channel argument, the board-local
// channel word of a request and the device that serves a channel or board.
#include "board_api_app.h"
#include "kldspdll/klstatus.h"
#include "text_log.h"

namespace kldsp {

// Returns 1 for a usable number and 0 otherwise, with the reason in the last error. Board-level
// channels follow the voice channels: with 30 voice channels and 2 boards, 31 and 32 are valid and
// 33 is not.
int CBoardApiApp::validateChannel(int channel) {
  const int c = channel;
  const int total = voiceChannels + boardCount;
  if (c < 1) {
    logMessage(kLogError, "validateChannel()", "Channel Number is less than 1");
    SetLastError(KL_RET_INVALID_CHANNEL);
    return 0;
  }
  if (c > total) {
    logMessage(kLogError, "validateChannel()", "Channel Number is more than %d", total);
    SetLastError(KL_RET_INVALID_CHANNEL);
    return 0;
  }
  return 1;
}

// Also accepts an alias range for board-level channels and rewrites the caller's variable to the
// real number, so later calls need not know about aliases.
int CBoardApiApp::validateChannelForAudio(int* channel) {
  const int c = *channel;
  const int total = voiceChannels + boardCount;
  // The alias range starts above the real numbers: at 129 while these end by 128, otherwise at
  // 257.
  const int base = total <= 128 ? 129 : 257;
  if (c < 1) {
    logMessage(kLogError, "validateChannelForAudio()", "Channel Number is less than 1");
    SetLastError(KL_RET_INVALID_CHANNEL);
    return 0;
  }
  if (c <= total) return 1;
  // With 30 voice channels and 2 boards, 129 becomes 31 and 130 becomes 32.
  if (c >= base && c <= base + boardCount - 1) {
    *channel = voiceChannels + 1 + (c - base);
    return 1;
  }
  logMessage(kLogError, "validateChannelForAudio()", "Channel Number is more than %d",
             c >= base ? base + boardCount - 1 : total);
  SetLastError(KL_RET_INVALID_CHANNEL);
  return 0;
}

// Numbers outside the map count as trunk, so a caller needs no range check of its own.
uint16_t CBoardApiApp::lineTypeOf(int channel) const {
  return channel >= 0 && static_cast<size_t>(channel) < channelMap.size() ? channelMap[channel].lineType : kLineTrunk;
}

// The result counts from 1 within the board: on a board whose first channel is 17, channel 20
// becomes 4. A board-level channel comes right after its board's own channels.
uint16_t CBoardApiApp::getLocalChannel(int channel) {
  const int c = channel;
  if (busType == kBusIsa) return static_cast<uint16_t>(c);
  if (c > voiceChannels) {
    const int board = c - voiceChannels - 1;
    if (board < boardCount) return static_cast<uint16_t>(boards[boardSlot[board]].channelCount + 1);
  } else if (const BoardDevice* dev = voiceBoard(c)) {
    return static_cast<uint16_t>(c - dev->firstChannel + 1);
  }
  // No board holds the channel. channelWord() subtracts 1 from this result too, giving 0xFFFE.
  logMessage(kLogError, "getLocalChannel()", "Error");
  return 0xFFFF;
}

const BoardDevice* CBoardApiApp::voiceBoard(int channel) const {
  for (int b = 0; b < boardCount && b < kMaxDeviceSlots; ++b) {
    const BoardDevice& dev = boards[boardSlot[b]];
    if (channel >= dev.firstChannel && channel <= dev.lastChannel) return &dev;
  }
  return nullptr;
}

// The ISA driver has one pair of handles for all channels; on PCI the handle belongs to the board
// that holds the channel. Null means no such device or a handle that was not opened.
HANDLE CBoardApiApp::channelDevice(int channel, bool overlapped) {
  const int c = channel;
  if (busType == kBusIsa) return overlapped ? isaOverlapped : isaSync;
  if (busType != kBusPci) return nullptr;
  if (c > voiceChannels) return boardDevice(c - voiceChannels - 1, overlapped);
  const BoardDevice* dev = voiceBoard(c);
  if (!dev) return nullptr;
  return overlapped ? dev->overlapped : dev->sync;
}

HANDLE CBoardApiApp::boardDevice(int board, bool overlapped) {
  if (busType == kBusIsa) return overlapped ? isaOverlapped : isaSync;
  if (busType != kBusPci || board < 0 || board >= boardCount) return nullptr;
  const BoardDevice& dev = boards[boardSlot[board]];
  return overlapped ? dev.overlapped : dev.sync;
}

// Null before the tables are made, after they are freed, and for numbers outside them, so callers
// must test the result.
ChannelSlot* CBoardApiApp::channelSlot(int channel) {
  const int c = channel;
  if (!slots || c < 1 || c > channelTableSize) return nullptr;
  return &slots[c - 1];
}

OVERLAPPED* CBoardApiApp::channelOverlapped(int channel) {
  const int c = channel;
  if (!overlappedRecords || c < 1 || c > channelTableSize) return nullptr;
  return &overlappedRecords[c - 1];
}

}  // namespace kldsp
