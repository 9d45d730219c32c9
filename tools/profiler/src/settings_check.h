// The verification of a page's settings: error and warning lines, each
// tagged with the dialog that corrects it, the channels' line tests under
// the Please-wait window, and the closing count line.
#pragma once

#include <QString>

#include <memory>
#include <vector>

class CPleaseWaitDlg;
class QWidget;

struct CheckLine {
  QString text;
  int tag = 0;  // 0: no dialog corrects it
};

class SettingsCheck {
 public:
  // Opens the Please-wait window captioned "Verify Settings".
  SettingsCheck(QWidget* parent, int channelCount);
  ~SettingsCheck();
  SettingsCheck(const SettingsCheck&) = delete;
  SettingsCheck& operator=(const SettingsCheck&) = delete;

  void Error(const QString& text, int tag = 0);
  void Warning(const QString& text, int tag = 0);
  bool InRange(int channel) const { return channel >= 1 && channel <= channelCount_; }
  // The line test of a channel under the window's title and "Channel Number: %d".
  bool LineWorks(int channel, const QString& title);
  // The lines: an empty line when any was reported, then
  // "<what> - %d error(s), %d warning(s)". Closes the window.
  std::vector<CheckLine> Finish(const QString& what);

  int errors = 0;
  int warnings = 0;

 private:
  int channelCount_;
  std::unique_ptr<CPleaseWaitDlg> wait_;
  std::vector<CheckLine> lines_;
};
