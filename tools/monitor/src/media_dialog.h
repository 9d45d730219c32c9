// Play File (10005), Play Buffer (10006), Record File (10007) and Record
// Buffer (10008) on the current channel, the buffer being the application's
// (dialog 119).
#pragma once

#include <QString>

#include <cstdint>

#include "ui/dialog.h"

class ChannelRows;
class MediaDefaults;
class RecordBuffer;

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
