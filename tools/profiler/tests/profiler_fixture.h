// The profiler started on the ZRPCI driver and the simulated default world,
// its dialogs run by script and its message boxes recorded and answered.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "library_world.h"
#include "profiler_app.h"
#include "qt_environment.h"

namespace profiler_testing {

using kl::ui::testing::ScriptedUi;

// Waits as the GUI tests do, with this fixture's patience.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
  return kl::ui::testing::WaitUntil(done, ms);
}

class Profiler : public kltest::LibraryWorld {
 protected:
  void SetUp() override {
    LibraryWorld::SetUp();
    if (HasFatalFailure()) return;
    BeforeStart();
    profiler_ = std::make_unique<CProfilerApp>();
    profiler_->serviceWaitMs = 0;
    ASSERT_TRUE(profiler_->InitInstance());
  }
  void TearDown() override {
    profiler_.reset();
    LibraryWorld::TearDown();
  }
  // Runs before the profiler starts (profile values, scripts for start-up dialogs).
  virtual void BeforeStart() {}

  ScriptedUi ui_;
  std::unique_ptr<CProfilerApp> profiler_;
};

}  // namespace profiler_testing
