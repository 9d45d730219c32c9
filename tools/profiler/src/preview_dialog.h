// The Preview of a profile: the rows Make Profile would write for the
// current choices, the predefined fax and special-information-tone rows,
// and their printout.
#pragma once

#include <QString>
#include <QStringList>

#include <array>

#include "analysis_sets.h"
#include "listview/kl_check_list_view.h"
#include "ui/dialog.h"

class BoardState;
struct UserToneOptions;

class CPreviewDlg : public CDialog {
 public:
  CPreviewDlg(AnalysisTable& analysis, const UserToneOptions& userTone, const BoardState& board,
              const std::array<QString, kTonesPerSet>& tones, const std::array<int, 6>& predefined, QWidget* parent);

  profiler::CKLListView m_rows;
  // The printout's lines.
  QStringList PrintLines() const;

  static constexpr unsigned kListPlaceholder = 1060;
  static constexpr unsigned kPrintButton = 1083;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  void AddRow(const QStringList& cells);
  void Print();

  AnalysisTable& analysis_;
  const UserToneOptions& userTone_;
  const BoardState& board_;
  std::array<QString, kTonesPerSet> tones_;
  std::array<int, 6> predefined_;
  std::vector<QStringList> cells_;
};
