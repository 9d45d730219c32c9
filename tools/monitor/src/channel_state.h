// What the monitor keeps per board and per channel, and the operation and
// switching codes shown in the channel list.
#pragma once

#include <QString>

#include <cstdint>

struct BoardEntry {
  int channelCount = 0;
  int serialByte3 = 0;  // the serial number's fourth byte, sign-extended
};

// Static facts of a channel found at discovery.
struct ChannelRecord {
  uint16_t channel = 0;
  uint16_t lineType = 0;  // 0 trunk, 1 station, 2 "PT"
  uint16_t board = 0;
  uint16_t unset = 0;
  uint16_t zero = 0;
  uint16_t indexOnBoard = 0;
};

// Live bookkeeping of a voice channel.
struct ChannelState {
  int32_t channel = 0;
  int32_t operation = 0;
  int32_t switchMode = 0;
  int32_t groupId = 0;
  int32_t groupDirection = 0;
  int32_t lineType = 0;
  int32_t isStation = 0;
  int32_t toneSending = 0;
  int32_t toneId = 0;
};

// Operation codes (the Status column); 10005-10013 are also the modes of
// the media, fax and dial dialogs.
enum : int32_t {
  kOpOnHook = 10001,
  kOpWink = 10002,
  kOpIdle = 10003,
  kOpPlayTone = 10004,
  kOpPlayFile = 10005,
  kOpPlayBuffer = 10006,
  kOpRecordFile = 10007,
  kOpRecordBuffer = 10008,
  kOpGetDigits = 10009,
  kOpReceiveFax = 10010,
  kOpSendFax = 10011,
  kOpCallString = 10012,
  kOpDialString = 10013,
  kOpPlayIndexFile = 10041,
};

// Switching codes (the Conference column).
enum : int32_t {
  kSwitchTalk = 10013,
  kSwitchListen = 10014,
  kSwitchBoth = 10015,
  kSwitchNone = 10016,
  kSwitchSListen = 10017,
  kSwitchSTalk = 10018,
  kSwitchSBoth = 10019,
};

// Kinds of connection records.
enum : int32_t { kJoinKind = 505, kPointKind = 504 };

// A join or listen point made by the switching dialogs.
struct JoinRecord {
  int32_t channel = 0;    // first channel; the listener of a listen point
  int32_t mate = 0;       // second channel; the talker of a listen point
  int32_t direction = 0;  // 3 join ("BOTH"), 2 listen point ("LISTEN"), 1 "TALK"
  int32_t kind = 0;       // kJoinKind or kPointKind
  int32_t slot = -1;
};

// A conference group opened by the Group dialog.
struct GroupRecord {
  int32_t group = 0;
  int32_t state = -1;  // -1 normal, 10040 on hold
  int32_t unused = 0;
};

QString OperationText(int32_t operation);
QString SwitchModeText(int32_t mode);
