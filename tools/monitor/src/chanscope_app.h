// The monitor's application object: its bookkeeping (ChannelBook), and
// start-up and shut-down: the commands, the main window, the event poller.
#pragma once

#include <memory>

#include "channel_book.h"

class CMainFrame;
class ChanscopeCommands;
class EventPoller;

class CChanscopeApp : public ChannelBook {
 public:
  CChanscopeApp();
  ~CChanscopeApp() override;

  bool InitInstance();
  int ExitInstance();

  void SelectChannel(int channel) override;
  QWidget* FrameWindow() const override;

  std::unique_ptr<ChanscopeCommands> m_commands;
  std::unique_ptr<CMainFrame> m_mainFrame;

 private:
  std::unique_ptr<EventPoller> poller_;
  bool exited_ = false;
};

// The application object of the running monitor.
CChanscopeApp& theApp();
