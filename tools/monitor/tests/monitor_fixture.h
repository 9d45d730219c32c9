// CHANSCOPE started on the ZRPCI driver and the simulated default world,
// its message boxes recorded and answered.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>

#include <functional>
#include <memory>
#include <thread>

#include "chanscope_app.h"
#include "fax_transfer_dialog.h"
#include "library_world.h"
#include "qt_environment.h"

namespace chanscope_testing {

using kl::ui::testing::ScriptedUi;

// Waits as the GUI tests do, with this fixture's patience.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 15000) {
  return kl::ui::testing::WaitUntil(done, ms);
}

class Monitor : public kltest::LibraryWorld {
 protected:
  void SetUp() override {
    LibraryWorld::SetUp();
    if (HasFatalFailure()) return;
    monitor_ = std::make_unique<CChanscopeApp>();
    ASSERT_TRUE(monitor_->InitInstance());
  }
  void TearDown() override {
    monitor_.reset();
    LibraryWorld::TearDown();
  }
  QString Cell(int row, int cell) { return monitor_->m_channelList.GetItemText(row, cell); }
  QString StatusCell(int row) { return monitor_->m_statusPane.GetItemText(row, 1); }
  QStringList Lines() {
    QStringList out;
    QListWidget* list = monitor_->m_eventView.List();
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  bool HasLine(const QString& start) {
    for (const QString& l : Lines())
      if (l.startsWith(start)) return true;
    return false;
  }
  // The fax transfer dialog's texts, the monitor's own.
  FaxTransferTexts FaxTexts() {
    return {monitor_->m_faxFile, monitor_->m_faxFormat, monitor_->m_faxResolution, monitor_->m_faxLength,
            monitor_->m_faxWidth};
  }
  static uint32_t Put(int channel, uint32_t code, uint32_t value) {
    KLDSP_EVENT e{};
    e.EventCode = code;
    e.SubReason = value;
    return KLPutEvent(channel, &e);
  }

  ScriptedUi ui_;
  std::unique_ptr<CChanscopeApp> monitor_;
};

}  // namespace chanscope_testing
