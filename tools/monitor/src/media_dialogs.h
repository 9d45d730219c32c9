// The dialogs that play and record voice files and the application's
// buffer, edit the play and record control blocks, and play lists of
// phrases from several files, on the current channel.
#pragma once

#include <QString>

#include <array>
#include <string>
#include <vector>

#include "kldspdll/kldspdll.h"
#include "ui/dialog.h"

class ChannelRows;
class MediaDefaults;
class RecordBuffer;

// Play File (10005), Play Buffer (10006), Record File (10007), Record Buffer (10008).
class CMediaDlg : public CDialog {
 public:
  CMediaDlg(ChannelRows& rows, MediaDefaults& media, ::RecordBuffer& buffer, QWidget* parent = nullptr);
  void SetMode(int mode) { m_mode = mode; }

  int m_mode = 0;
  QString m_caption = "Buffer";
  int m_formatIndex = -1;
  QString m_offsetText;
  QString m_formatLabel;
  QString m_valueText;
  QString m_valueLabel;
  QString m_offsetLabel = "0";

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  bool FileMode() const;
  uint32_t ChosenFormat(uint32_t stored) const;
  void PlayFile();
  void PlayBuffer();
  void RecordFile();
  void RecordBuffer();

  ChannelRows& rows_;
  MediaDefaults& media_;
  ::RecordBuffer& recordBuffer_;
  int offset_ = 0;      // the offset text as accepted
  int bufferSize_ = 0;  // the size text as accepted
};

// The play or record control block of a mode, field by field.
class CIoControlDlg : public CDialog {
 public:
  explicit CIoControlDlg(MediaDefaults& media, QWidget* parent = nullptr);
  void SetMode(int mode) { m_mode = mode; }

  int m_mode = 0;
  QString m_caption = "IO_CONTROL";
  int m_endDigitIndex = -1;  // -1 none, else a position in m_digitChars
  static constexpr char m_digitChars[18] = "1234567890*#ABCD@";
  KL_IO_CONTROL m_io{};  // the block's values as the controls show them

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  bool RecordMode() const;
  KL_IO_CONTROL& Block();

  MediaDefaults& media_;
  int endDigitPosition_ = 17;
};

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
