/*
 * Gathers error and warning lines for one verification while a wait window stays open, then hands
 * them over with a closing count. Finish comes last and once, as it gives the lines away.
 */
#include "settings_check.h"

#include <QApplication>

#include "line_test.h"
#include "please_wait_dialog.h"

SettingsCheck::SettingsCheck(QWidget* parent, int channelCount)
    : channelCount_(channelCount), wait_(std::make_unique<CPleaseWaitDlg>(parent)) {
  wait_->Create();
  wait_->SetWindowText("Verify Settings");
}

SettingsCheck::~SettingsCheck() { wait_->Destroy(); }

void SettingsCheck::Error(const QString& text, int tag) {
  lines_.push_back({text, tag});
  ++errors;
}

void SettingsCheck::Warning(const QString& text, int tag) {
  lines_.push_back({text, tag});
  ++warnings;
}

bool SettingsCheck::LineWorks(int channel, const QString& title) {
  wait_->SetTitle(title);
  wait_->SetStatus(QString::asprintf("Channel Number: %d", channel));
  // Events are processed during the test so that the window keeps painting.
  return TestLine(channel, kLineTestMs, [] { QApplication::processEvents(); });
}

std::vector<CheckLine> SettingsCheck::Finish(const QString& what) {
  // The blank line sets the count apart; without findings the count stands alone.
  if (errors || warnings) lines_.push_back({"", 0});
  lines_.push_back({what + QString::asprintf(" - %d error(s), %d warning(s)", errors, warnings), 0});
  wait_->Destroy();
  return std::move(lines_);
}
