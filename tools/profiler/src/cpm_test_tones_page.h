// The CPM test wizard's last page: the tones to test with their counts and
// times; its Finish starts the test.
#pragma once

#include "ui/property_sheet.h"

class CommandQueue;
struct SettingsBook;

class CPpTone : public CPropertyPage {
 public:
  CPpTone(SettingsBook& book, CommandQueue& commands);

  enum : unsigned {
    IDC_TEST_DIAL = 1119,
    IDC_TEST_RINGBACK = 1120,
    IDC_TEST_BUSY = 1121,
    IDC_TEST_HANGUP = 1122,
    IDC_YES_HANGUP = 1012,
    IDC_YES_HANGUP_SPIN = 1092,
    IDC_MAX_DIAL = 1005,
    IDC_MAX_RINGBACK = 1124,
    IDC_MAX_BUSY = 1123,
    IDC_MAX_HANGUP = 1125,
    IDC_DIAL_TONES = 1006,
    IDC_RINGBACK_TONES = 1131,
    IDC_BUSY_TONES = 1133,
    IDC_HANGUP_TONES = 1135,
    IDC_AUTO = 1069,
    IDC_DEFAULT_HANGUP = 1115,
    IDC_DEFAULT_TIMES = 1116,
    IDC_DEFAULT_TONES = 1117,
  };

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnWizardFinish() override;

 private:
  bool Store();

  SettingsBook& book_;
  CommandQueue& commands_;
};
