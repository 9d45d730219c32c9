// Plays a list of phrases from up to five files on the current channel, each
// file named with the offset it starts at (dialog 149).
#pragma once

#include <QString>

#include <array>
#include <string>
#include <vector>

#include "kldspdll/kldspdll.h"
#include "ui/dialog.h"

class ChannelRows;
class MediaDefaults;

// The index-files list a play of phrases sends: one entry per named file in
// order (its size when it opens, else 0), then the end entry. `complete` is
// false when a name is missing; `found` counts the files that opened.
struct IndexFileList {
  std::vector<std::string> names;
  std::vector<KL_INDEX_TABLE> entries;
  bool complete = true;
  int found = 0;
};
IndexFileList BuildIndexFileList(const std::array<QString, 5>& names, const std::array<int, 5>& offsets);

class CPlayIndexDlg : public CDialog {
 public:
  CPlayIndexDlg(ChannelRows& rows, MediaDefaults& media, QWidget* parent = nullptr);

  int m_formatIndex = 0;
  int m_index = 0;
  QString m_fileName;
  int m_offset = 0;
  IndexFileList m_list;  // the last list sent, its names with it

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  void ShowIndex(int index);
  bool Update();
  void Browse();

  ChannelRows& rows_;
  MediaDefaults& media_;
};
