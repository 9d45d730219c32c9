// The CPM test wizard's first page: the channels and numbers of the test
// (or of the one call of call mode) with their verification.
#pragma once

#include "ui/property_sheet.h"

class BoardState;
class CommandQueue;
struct SettingsBook;

class CPpCallStr : public CPropertyPage {
 public:
  // Call mode: the only page, whose Finish ("Call") places the call.
  CPpCallStr(SettingsBook& book, const BoardState& board, CommandQueue& commands, bool callMode);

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

  SettingsBook& book_;
  const BoardState& board_;
  CommandQueue& commands_;
  bool callMode_;
};
