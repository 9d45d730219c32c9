/*
 * Brings the monitor up and takes it down again. Start-up creates the commands, then the main
 * window around the book's panes, and only then looks for boards, because the rows are written
 * into those panes. The event poller starts last and only when discovery succeeds; without boards
 * the window still opens. Shut-down is reached from the window's close callback and from the
 * destructor.
 */
#include "chanscope_app.h"

#include <QApplication>
#include <QScreen>

#include "commands.h"
#include "event_log.h"
#include "event_poller.h"
#include "main_frame.h"
#include "ui/ui_services.h"

namespace {

CChanscopeApp* gApp = nullptr;

}  // namespace

CChanscopeApp& theApp() { return *gApp; }

CChanscopeApp::CChanscopeApp() { gApp = this; }

CChanscopeApp::~CChanscopeApp() {
  ExitInstance();
  if (gApp == this) gApp = nullptr;
}

bool CChanscopeApp::InitInstance() {
  SetAppName("CHANSCOPE");
  m_commands = std::make_unique<ChanscopeCommands>(*this);
  m_mainFrame = std::make_unique<CMainFrame>(ChanscopePanes{m_eventView, m_statusPane, m_channelList}, *m_commands);
  m_mainFrame->onClose = [this] { ExitInstance(); };
  m_busType = m_mainFrame->View()->OnInitialUpdate();

  InitDigitControl();
  if (DiscoverBoards()) {
    // Voice and audio channels share one vector, so 4 voice and 2 audio channels give 6 zeroed
    // entries. It is sized before the poller can report events on them.
    m_state.assign(size_t(m_voiceChannels) + size_t(m_audioChannels), ChannelState{});
    InitChannelState();
    FillChannelRows();
    BuildStatusRows();
    if (m_stationCount > 0) DefineDefaultStationTones();
    poller_ = std::make_unique<EventPoller>(m_voiceChannels, m_voiceChannels + m_audioChannels, m_currentChannel,
                                            m_mainFrame.get(),
                                            EventPoller::Sink{[this](const PolledEvent& e) { ProcessEvent(e); },
                                                              [this](const PolledStatus& s) { RefreshStatusPane(s); }});
    poller_->Start();
  }
  // The size it keeps where no window manager maximizes it: the screen's.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) m_mainFrame->resize(screen->availableGeometry().size());
  m_mainFrame->showMaximized();
  return true;
}

int CChanscopeApp::ExitInstance() {
  // The second call finds exited_ set and does nothing. A null main frame means InitInstance never
  // ran, so nothing needs stopping.
  if (exited_ || !m_mainFrame) return 0;
  exited_ = true;
  // The poller ends before anything it reports to goes.
  if (poller_) poller_->Stop();
  StopStationTones();
  KLStopMUX();
  poller_.reset();
  return 0;
}

void CChanscopeApp::SelectChannel(int channel) {
  ChannelBook::SelectChannel(channel);
  // Skipped while m_mainFrame is null, which includes the whole run of the CMainFrame constructor.
  if (m_mainFrame) m_mainFrame->View()->StatusPane()->SetCaption("Current Channel Status View ");
}

QWidget* CChanscopeApp::FrameWindow() const { return m_mainFrame.get(); }
