// The commands that open the monitor's dialogs, one family per file: each
// family's Add function puts its commands into the table.
#pragma once

class ChanscopeCommands;
class CChanscopeApp;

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
};

// dial_dialogs.cpp: Dial DTMF, Call String, GetDigits.
void AddDialCommands(ChanscopeCommands& commands, CChanscopeApp& app);
// register_dialogs.cpp: PSTN, PXD, ACTD, DTMF, Volume, Gain.
void AddRegisterCommands(ChanscopeCommands& commands, CChanscopeApp& app);

// Every family's commands.
inline void AddDialogCommands(ChanscopeCommands& commands, CChanscopeApp& app) {
  AddDialCommands(commands, app);
  AddRegisterCommands(commands, app);
}
