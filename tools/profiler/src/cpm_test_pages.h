// The CPM test wizard's pages: the channels and numbers of the test (or of
// the one call of call mode) with their verification, and the tones to
// test with their counts and times.
#pragma once

#include "ui/property_sheet.h"

class CProfilerApp;

class CPpCallStr : public CPropertyPage {
 public:
  // Call mode: the only page, whose Finish ("Call") places the call.
  CPpCallStr(CProfilerApp& app, bool callMode);

  enum : unsigned {
    IDC_MY_PREFIX = 1001,
    IDC_MY_PHONE = 1002,
    IDC_TEST_PREFIX = 1003,
    IDC_TEST_PHONE = 1004,
    IDC_TEST_CHANNEL = 1050,
    IDC_TEST_CHANNEL_SPIN = 1086,
    IDC_DIAL_CHANNEL = 1117,
    IDC_DIAL_CHANNEL_SPIN = 1118,
    IDC_VERIFY = 1130,
    IDC_VERIFY_LIST = 1131,
  };

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnWizardFinish() override;

 private:
  void Verify();
  bool Store();

  CProfilerApp& app_;
  bool callMode_;
};

class CPpTone : public CPropertyPage {
 public:
  explicit CPpTone(CProfilerApp& app);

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

  CProfilerApp& app_;
};
