// The Make Profile dialog: per tone, the recorded set to take; where the
// profile goes (the text file, the registry or both); the predefined tones
// the Preview shows; and the Preview itself.
#pragma once

#include <QString>

#include <array>

#include "analysis_sets.h"
#include "profile_rows.h"
#include "ui/dialog.h"

class BoardState;
struct UserToneOptions;

// Where a profile goes: the radio group's index.
enum : int { OUTPUT_FILE = 0, OUTPUT_REGISTRY = 1, OUTPUT_BOTH = 2 };

class CMakeProfileDlg : public CDialog {
 public:
  // The user tone and the board are the Preview's.
  CMakeProfileDlg(AnalysisTable& analysis, const UserToneOptions& userTone, const BoardState& board, int completion,
                  QWidget* parent);

  // "None", "CPM Set1", "CPM Set2" or "Both" per tone (DIAL .. USER).
  std::array<QString, kTonesPerSet> m_tones;
  int m_output = OUTPUT_FILE;
  // Called station fax, calling station fax, no circuit found, operator
  // intercept, vacant circuit, reorder.
  std::array<int, 6> m_predefined{};
  // Whether the profile is to reach the registry, as the profiling run asks.
  int m_result = 0;

  static constexpr unsigned kToneCombos[kTonesPerSet] = {1050, 1051, 1052, 1053, 1054};
  static constexpr unsigned kOutputRadios[3] = {1066, 1067, 1068};
  static constexpr unsigned kPredefinedChecks[6] = {1077, 1078, 1079, 1080, 1081, 1082};
  static constexpr unsigned kPreviewButton = 3;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  void FillToneChoices();
  void Preview();

  AnalysisTable& analysis_;
  const UserToneOptions& userTone_;
  const BoardState& board_;
  int completion_;
};
