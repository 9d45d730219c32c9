// The Summary page at the end of either wizard (or alone, for Generate):
// the settings listed, their verification shortly after the page shows
// (and on request), a double click on a reported line opening the dialog
// that corrects it, and the question before going on with errors.
#pragma once

#include "settings_check.h"
#include "ui/property_sheet.h"

#include <vector>

class BoardState;
class CommandQueue;
struct SettingsBook;

class CPpSummary : public CPropertyPage {
 public:
  // generate: opened by the Generate command; its Finish reads "Generate".
  CPpSummary(SettingsBook& book, const BoardState& board, CommandQueue& commands, bool generate);

  enum : unsigned { IDC_SETTINGS = 1040, IDC_PROBLEMS = 1101, IDC_VERIFY = 1102 };
  static constexpr unsigned kVerifyTimer = 1001;
  static constexpr unsigned kVerifyDelayMs = 500;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnWizardFinish() override;

 private:
  void FillSettings();
  void Verify();
  void Correct(int tag);

  SettingsBook& book_;
  const BoardState& board_;
  CommandQueue& commands_;
  bool generate_;
  bool verified_ = false;
  int errors_ = 0;
};
