// One QApplication for a test program, offscreen, in the Fusion style; and
// the scripted UI services of scripted_ui.h.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <thread>

#include "kl/test_wait.h"
#include "scripted_ui.h"

namespace kl::ui::testing {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    QApplication::setStyle("Fusion");
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

// Processes the GUI thread's events until done() holds or ms have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms) {
  return kl::testing::waitUntil(
      [&] {
        if (done()) return true;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
      },
      std::chrono::milliseconds(ms));
}

// Registered once per test program, whichever of its files include this.
inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace kl::ui::testing
