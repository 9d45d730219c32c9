/*
 * Ties the program's lifetime, its board connection and its commands together. InitInstance opens
 * the connection, registers the handlers, builds the frame and loads the settings, in that order.
 * Menu commands and queued calls find their handler in a map, run it and then refresh the frame's
 * actions. The flags connectionOpen and analysed decide which commands may run, so code that
 * changes them relies on that refresh.
 */
#include "profiler_app.h"

#include <QApplication>
#include <QMetaObject>

#include "gui_pause.h"
#include "main_frame.h"
#include "profiler_commands.h"
#include "ui/ui_services.h"

namespace {

CProfilerApp* g_app = nullptr;

}  // namespace

CProfilerApp& theApp() { return *g_app; }

CProfilerApp::CProfilerApp() { g_app = this; }

CProfilerApp::~CProfilerApp() {
  // The frame goes while g_app is still set, so code run by its destructor can still call
  // theApp().
  ExitInstance();
  m_mainFrame.reset();
  if (g_app == this) g_app = nullptr;
}

QWidget* CProfilerApp::FrameWindow() const { return m_mainFrame.get(); }

bool CProfilerApp::InitInstance() {
  SetAppName("Profiler");
  OpenConnection();
  // Handlers must be in place before RunOperationOptions, because RunCommand ignores an identifier
  // that has none.
  AddCommands();
  m_mainFrame = std::make_unique<CMainFrame>(*this);
  m_mainFrame->onClose = [this] { ExitInstance(); };
  m_mainFrame->show();
  m_mainFrame->setWindowTitle(isPCI ? "Profiler for ZRPCI" : "Profiler for KLDSP");
  LoadSettings();
  analysis.Fill(settings);
  m_mainFrame->UpdateActions();
  if (connectionOpen) {
    RunOperationOptions();
  } else {
    AfxMessageBox("Profiler can't detect any " + DriverName() + " card on the system!");
    AfxMessageBox("Close the application and start the " + DriverName() + " service");
  }
  m_mainFrame->UpdateActions();
  return true;
}

void CProfilerApp::LoadSettings() {
  dataDirectory = PrepareDataDirectory();
  settings.Load(profile, dataDirectory);
}

int CProfilerApp::ExitInstance() {
  // Both the frame's onClose and the destructor come here; the flag makes the second call do
  // nothing.
  if (exited_) return 0;
  exited_ = true;
  CloseConnection();
  analysis.ReleaseTraces();
  return 0;
}

bool CProfilerApp::OpenConnection() {
  auto opened = std::make_unique<CBoardConnection>();
  const bool ok = opened->Open();
  // The family flags are copied even after a failed open, because DriverName builds the failure
  // texts from them.
  isPCI = opened->isPCI;
  isISA = opened->isISA;
  if (ok) connection = std::move(opened);
  connectionOpen = ok;
  return ok;
}

void CProfilerApp::CloseConnection() {
  if (connection) connection->Close();
  connection.reset();
  connectionOpen = false;
}

void CProfilerApp::StartService() {
  bool ok = false;
  {
    WaitCursor wait;
    ok = OpenConnection();
    PauseWithEvents(serviceWaitMs);
  }
  if (m_mainFrame) m_mainFrame->UpdateActions();
  const QString family = DriverName();
  MessageBoxA(nullptr,
              (ok ? family + " service started!" : "Unable to start " + family + " service...\nPlease try again!")
                  .toLocal8Bit()
                  .constData(),
              "Profiler", MB_OK | MB_ICONWARNING);
}

void CProfilerApp::StopService() {
  if (!connection) return;
  {
    WaitCursor wait;
    CloseConnection();
    PauseWithEvents(serviceWaitMs);
  }
  if (m_mainFrame) m_mainFrame->UpdateActions();
  MessageBoxA(nullptr, (DriverName() + " service stopped!").toLocal8Bit().constData(), "Profiler",
              MB_OK | MB_ICONWARNING);
}

bool CProfilerApp::IsCommandEnabled(unsigned id) const {
  // This test also guards RunCommand: operator[] on a missing identifier would insert an empty
  // function, and calling that throws.
  if (!handlers_.count(id)) return false;
  switch (id) {
    case ID_APP_ABOUT:
      return true;
    case ID_SERVICE_START:
      return !connectionOpen;
    case ID_MAKE_PROFILE:
      return connectionOpen && analysed;
    default:
      return connectionOpen;
  }
}

void CProfilerApp::RunCommand(unsigned id) {
  if (!IsCommandEnabled(id)) return;
  handlers_[id]();
  if (m_mainFrame) m_mainFrame->UpdateActions();
}

void CProfilerApp::PostRunMessage(unsigned message) {
  if (!m_mainFrame) return;
  // The frame is the context object, so Qt drops the queued call if the frame is destroyed first.
  QMetaObject::invokeMethod(
      m_mainFrame.get(), [this, message] { HandleRunMessage(message); }, Qt::QueuedConnection);
}

void CProfilerApp::PostCommand(unsigned id) {
  if (!m_mainFrame) return;
  // The gate is checked when the command is delivered, not when it is posted.
  QMetaObject::invokeMethod(
      m_mainFrame.get(), [this, id] { RunCommand(id); }, Qt::QueuedConnection);
}

void CProfilerApp::HandleRunMessage(unsigned message) {
  auto run = runMessages_.find(message);
  if (run != runMessages_.end()) run->second();
  if (m_mainFrame) m_mainFrame->UpdateActions();
}

QString CProfilerApp::CompletionText() const {
  return "Profiling completed.  Please exit Profiler and restart the " + DriverName() +
         " driver for all the new CPM values to take effect";
}
