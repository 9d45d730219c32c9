// The profiler's application object: start-up and shut-down, the settings,
// the board connection, the commands with their gates, and the run messages
// the wizards post when they finish.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "analysis_sets.h"
#include "board_connection.h"
#include "board_state.h"
#include "command_target.h"
#include "cpm_test_worker.h"
#include "profile_output.h"
#include "settings_book.h"

class CMainFrame;
class QWidget;

// The members that open dialogs (the commands' and run messages' handlers,
// the start-up options, the settings, profiling and profile runs) are
// profiler_runs.cpp. A dialog is given the part of the application it
// reads and writes (the settings book, the board state, the command queue,
// the analysis table, the test results), never the application itself.
class CProfilerApp final : public CommandTarget, public CommandQueue, public BoardState, public SettingsBook {
 public:
  CProfilerApp();
  ~CProfilerApp();
  CProfilerApp(const CProfilerApp&) = delete;
  CProfilerApp& operator=(const CProfilerApp&) = delete;

  bool InitInstance();
  int ExitInstance();

  // Commands: a command without a handler is disabled.
  bool IsCommandEnabled(unsigned id) const override;
  void RunCommand(unsigned id) override;
  void SetCommand(unsigned id, std::function<void()> handler) { handlers_[id] = std::move(handler); }
  void SetRunMessage(unsigned message, std::function<void()> handler) { runMessages_[message] = std::move(handler); }
  // Queues a run message to the main frame; HandleRunMessage runs it.
  void PostRunMessage(unsigned message) override;
  void HandleRunMessage(unsigned message);
  // Queues a command to the main frame, as a posted menu command.
  void PostCommand(unsigned id) override;

  // Opens a new connection: true when the board is usable.
  bool OpenConnection();
  void CloseConnection();
  void StartService();
  void StopService();
  // Voice channels of the open connection, 0 without one.
  int ChannelCount() const override { return connection ? connection->channelCount : 0; }
  bool IsISA() const override { return isISA; }
  // The family in use, "ZRPCI" or "KLDSP", for the texts that name the driver.
  QString DriverName() const { return isPCI ? "ZRPCI" : "KLDSP"; }
  // The main window as the parent of dialogs.
  QWidget* FrameWindow() const;
  void LoadSettings();
  // The Generate Data Files dialog: IDOK when its run completed or was
  // aborted; `aborted` tells which.
  int RunGenerateDataFiles(bool* aborted = nullptr);
  // The Analyze dialog over the analysis table: IDOK or IDCANCEL.
  int RunAnalyzeDialog();
  // Opens the plot window of a set and slot in a mode (1 cadence .. 4 waveform).
  std::function<void(int, int, int)> openPlot;
  // The settings sheet of the automatic or manual mode, or its wizard
  // (ending with the Summary).
  void RunSettings(bool automatic, bool wizard);
  // The end of either wizard: record, analyse, show the results, write the profile.
  void RunProfiling();
  // The Make Profile dialog and the profile it asks for. With the completion
  // flag (the end of a profiling run) 1 when the profile was to reach the
  // registry and did; without it, 1 when it was written, the user told so.
  // A failed write is reported and gives 0.
  int MakeProfile(int completion);
  // "Profiling completed. ..." naming the driver to restart.
  QString CompletionText() const;

  bool isISA = false, isPCI = false;

  std::unique_ptr<CBoardConnection> connection;
  bool connectionOpen = false;
  bool analysed = false;
  AnalysisTable analysis;
  ProfileOutput profileOutput;
  TestResults testResults;
  QString dataDirectory;
  std::unique_ptr<CMainFrame> m_mainFrame;
  // Pause of the Start and Stop commands before they report.
  int serviceWaitMs = 1500;

 private:
  void AddCommands();
  void RunOperationOptions();
  std::map<unsigned, std::function<void()>> handlers_;
  std::map<unsigned, std::function<void()>> runMessages_;
  bool exited_ = false;
};

// The application object of the running profiler.
CProfilerApp& theApp();
