// The parameters of a fax transfer on the current channel, receive or send:
// the file, data format, resolution, page length and width, kept in the
// receive or the send block, and the transfer started with them (dialog 122).
#pragma once

#include <QString>

#include "kldspdll/klfax.h"
#include "ui/dialog.h"

class ChannelRows;

// The texts a transfer dialog starts from and keeps: the file and the
// format, resolution, length and width last chosen.
struct FaxTransferTexts {
  QString& file;
  QString& format;
  QString& resolution;
  QString& length;
  QString& width;
};

class CFaxTransferDlg : public CDialog {
 public:
  // The receive and send blocks the chosen values are set in.
  CFaxTransferDlg(ChannelRows& rows, FaxTransferTexts texts, KLFAX_IO_CONTROL& receiveBlock,
                  KLFAX_IO_CONTROL& sendBlock, QWidget* parent = nullptr);
  // 10010 receive, 10011 send.
  void SetMode(int mode) { m_mode = mode; }
  // Whether OK starts the transfer, or only keeps the parameters.
  void SetStart(bool start) { m_start = start; }

  int m_mode = 0;
  bool m_start = false;
  QString m_fileName, m_format, m_resolution, m_length, m_width;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
  FaxTransferTexts texts_;
  KLFAX_IO_CONTROL& receiveBlock_;
  KLFAX_IO_CONTROL& sendBlock_;
};
