/*
 * Waits by running short event loops of about 10 ms each. done() is asked before the deadline is
 * checked, so even a wait of zero or less asks it once. Event handlers can run during a wait, so
 * callers must expect their state to change.
 */
#include "gui_pause.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "kl/clock.h"

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }

bool WaitWithEvents(const std::function<bool()>& done, int ms) {
  const uint64_t end = kl::clock::nowMs() + uint64_t(ms > 0 ? ms : 0);
  for (;;) {
    if (done()) return true;
    if (kl::clock::nowMs() >= end) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

void PauseWithEvents(int ms) {
  WaitWithEvents([] { return false; }, ms);
}
