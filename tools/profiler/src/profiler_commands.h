// The profiler's command identifiers and its run messages.
#pragma once

enum : unsigned {
  ID_SETTINGS_AUTOMATIC = 32772,
  ID_SETTINGS_MANUAL = 32816,
  ID_WIZARD_AUTOMATIC = 32814,
  ID_WIZARD_MANUAL = 32815,
  ID_GENERATE = 32773,
  ID_ANALYZE = 32782,
  ID_MAKE_PROFILE = 32774,
  ID_SERVICE_START = 32809,
  ID_SERVICE_STOP = 32810,
  ID_CPM_TEST_WIZARD = 32805,
  ID_CPM_CALL = 32811,
  ID_SYSTEM_INFO = 32792,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
  ID_CONTEXT_HELP = 57670,
};

// The plot popups' commands (the Analyze dialog's and the plot window's).
enum : unsigned {
  ID_PLOT_CADENCE = 32793,
  ID_PLOT_FREQUENCY = 32794,
  ID_PLOT_BOTH = 32795,
  ID_PLOT_CLOSE = 32800,
  ID_PLOT_PRINT = 32802,
  ID_PLOT_WAVEFORM = 32803,
};

// Posted to the main frame by the wizards' Finish buttons.
enum : unsigned {
  WM_RUN_PROFILING = 2025,
  WM_RUN_GENERATE = 2026,
  WM_RUN_CPM_TEST = 2027,
  WM_RUN_CALL = 2028,
};

enum : int { WIZARD_MANUAL = 100, WIZARD_AUTOMATIC = 101 };
