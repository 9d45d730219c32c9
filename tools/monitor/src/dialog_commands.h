// The commands that open the monitor's dialogs, one family per file: each
// family's Add function puts its commands into the table.
#pragma once

class ChanscopeCommands;
class ChannelBook;

enum : unsigned {
  ID_DIAL_DTMF = 40015,
  ID_CALL_STRING = 40012,
  ID_GET_DIGITS = 40010,
  ID_PSTN = 40069,
  ID_PXD = 40070,
  ID_ACTD = 40071,
  ID_DTMF_REGS = 40081,
  ID_VOLUME = 40082,
  ID_GAIN = 40083,
  ID_LINE_EVENT = 40077,
  ID_MONITOR_EVENT = 40028,
  ID_TERMINATION_EVENT = 40029,
  ID_DETECTION_MODE = 32797,
  ID_PLAY_FILE = 40005,
  ID_PLAY_BUFFER = 40006,
  ID_RECORD_FILE = 40007,
  ID_RECORD_BUFFER = 40008,
  ID_PLAY_INDEX_FILE = 32795,
  ID_SYSTEM_INFO = 32771,
  ID_ALERT_PARAMS = 32796,
  ID_PLAY_USR_TONE = 40080,
  ID_CPM_TABLE = 40024,
  ID_JOIN = 40016,
  ID_SPLIT = 40017,
  ID_SET_POINT = 40018,
  ID_RESET_POINT = 40019,
  ID_GROUP = 32773,
  ID_SET_ROUTE = 40022,
  ID_RESET_ROUTE = 40023,
  ID_SWITCH_ROUTE = 32794,
  ID_ZR_ROUTE = 32780,
  ID_PROFILE = 1246,
  ID_SEND_FAX = 40066,
  ID_RECEIVE_FAX = 40067,
  ID_FAX_IN_STRUCTURE = 40084,
  ID_FAX_OUT_STRUCTURE = 32772,
  ID_FAX_INFO = 32776,
  ID_FAX_PARAM = 32777,
  ID_FAX_STATUS = 32778,
};

// dial_commands.cpp: Dial DTMF, Call String, GetDigits.
void AddDialCommands(ChanscopeCommands& commands, ChannelBook& app);
// register_commands.cpp: PSTN, PXD, ACTD, DTMF, Volume, Gain.
void AddRegisterCommands(ChanscopeCommands& commands, ChannelBook& app);
// mask_commands.cpp: Line, Monitor and Termination Event masks, DTMF/MF Mode.
void AddMaskCommands(ChanscopeCommands& commands, ChannelBook& app);
// media_commands.cpp: PlayFile, PlayBuf, RecFile, RecBuf, Play Index File.
void AddMediaCommands(ChanscopeCommands& commands, ChannelBook& app);
// board_info_dialog.cpp: System Info.
void AddBoardInfoCommands(ChanscopeCommands& commands, ChannelBook& app);
// tone_commands.cpp: AlertParams, PlayUsrTone.
void AddToneCommands(ChanscopeCommands& commands, ChannelBook& app);
// cpm_commands.cpp: CPM Table, Tone Setup.
void AddCpmCommands(ChanscopeCommands& commands, ChannelBook& app);
// switching_commands.cpp: joins, listen points, routes, groups.
void AddSwitchingCommands(ChanscopeCommands& commands, ChannelBook& app);
// profile_commands.cpp: Profile.
void AddProfileCommands(ChanscopeCommands& commands, ChannelBook& app);
// fax_commands.cpp: fax transfer and structures, channel information, parameter, status.
void AddFaxCommands(ChanscopeCommands& commands, ChannelBook& app);

// Every family's commands.
inline void AddDialogCommands(ChanscopeCommands& commands, ChannelBook& app) {
  AddDialCommands(commands, app);
  AddRegisterCommands(commands, app);
  AddMaskCommands(commands, app);
  AddMediaCommands(commands, app);
  AddBoardInfoCommands(commands, app);
  AddToneCommands(commands, app);
  AddCpmCommands(commands, app);
  AddSwitchingCommands(commands, app);
  AddProfileCommands(commands, app);
  AddFaxCommands(commands, app);
}
