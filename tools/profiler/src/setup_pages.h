// The setup of the numbers and channels, for the automatic and for the
// manual mode: each a wizard page and a modal dialog over one form.
#pragma once

#include "ui/property_sheet.h"

class CProfilerApp;

// The controls of one mode's setup and the settings they hold.
class SetupForm {
 public:
  enum : unsigned {
    IDC_PREFIX1 = 1001,
    IDC_PHONE1 = 1002,
    IDC_PREFIX2 = 1003,
    IDC_PHONE2 = 1004,
    IDC_MY_PREFIX = 1005,
    IDC_MY_PHONE = 1006,
    IDC_NETWORK1 = 1044,
    IDC_NETWORK2 = 1045,
    IDC_CHANNEL = 1049,
    IDC_CPM1_CHANNEL = 1070,
    IDC_CPM2_CHANNEL = 1071,
    IDC_CHANNEL_SPIN = 1085,
    IDC_CPM1_SPIN = 1086,
    IDC_CPM2_SPIN = 1087,
    IDC_EXTERNAL_PHONE = 1165,
  };
  // What a form copies into the test settings when it stores.
  enum class TestCopy { None, Dialing, DialingAndSet1 };

  SetupForm(CProfilerApp& app, bool automatic) : app_(app), automatic_(automatic) {}
  void Create(QDialog& window);
  // The channel spins' ranges.
  void Init(CWnd& window);
  // Stored channels outside 1..channel count are replaced, in memory too.
  void Show();
  void Exchange(CDataExchange* dx);
  // Writes the "Setup" section, after copying what the form gives the tests.
  void Store(TestCopy copy);

 private:
  CProfilerApp& app_;
  bool automatic_;
};

// The page of either wizard: Next only.
class CSetupPage : public CPropertyPage {
 public:
  CSetupPage(CProfilerApp& app, bool automatic);

 protected:
  void CreateControls(QDialog& window) override { form_.Create(window); }
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override { form_.Exchange(dx); }
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  SetupForm form_;
  bool automatic_;
};

// The page of the automatic wizard and settings.
class CPpSetup : public CSetupPage {
 public:
  explicit CPpSetup(CProfilerApp& app) : CSetupPage(app, true) {}
};

// The page of the manual wizard and settings.
class CManualSetupPage : public CSetupPage {
 public:
  explicit CManualSetupPage(CProfilerApp& app) : CSetupPage(app, false) {}
};

// "Setup For Automatic" and "Setup For Manual", opened from the Summary.
class CSetupDlg : public CDialog {
 public:
  CSetupDlg(CProfilerApp& app, bool automatic, QWidget* parent);

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override { form_.Exchange(dx); }
  void OnOK() override;

 private:
  SetupForm form_;
  bool automatic_;
};
