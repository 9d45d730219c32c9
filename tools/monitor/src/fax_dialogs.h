// The fax dialogs of the current channel: the transfer parameters (and a
// transfer started with them), the channel's fax information, the local
// and remote station identifiers, and the transfer's status values.
#pragma once

#include <QString>

#include <array>
#include <optional>

#include "kldspdll/klfax.h"
#include "ui/dialog.h"

class ChannelRows;

// A station identifier's field: 20 bytes, the text right-aligned in blanks.
constexpr int kFaxIdentifierBytes = 20;
using FaxIdentifier = std::array<char, kFaxIdentifierBytes>;
// The field for a text of at most 20 characters; none for a longer one.
std::optional<FaxIdentifier> FaxIdentifierField(const QString& text);
// The text a field holds: up to its first zero byte, leading blanks removed.
QString FaxIdentifierText(const FaxIdentifier& field);
// How the status dialog shows a value of one of its requests.
QString FaxStatusText(int request, uint16_t value);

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

class CFaxInfoDlg : public CDialog {
 public:
  // The channel's information as last read or set, kept where info refers.
  CFaxInfoDlg(ChannelRows& rows, KLFAX_INFO& info, QWidget* parent = nullptr);

  uint16_t m_channel = 0, m_pages = 0, m_txRx = 0, m_coding = 0, m_inOut = 0, m_autoManual = 0, m_resolution = 0,
           m_length = 0, m_width = 0;
  QString m_phoneNumber;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
  KLFAX_INFO& info_;
};

class CFaxParamDlg : public CDialog {
 public:
  explicit CFaxParamDlg(ChannelRows& rows, QWidget* parent = nullptr);

  QString m_value;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  // The chosen parameter's request code: 16 local, 17 remote.
  uint16_t ChosenParam() const;
  void ReadParam();

  ChannelRows& rows_;
};

class CFaxStatusDlg : public CDialog {
 public:
  explicit CFaxStatusDlg(ChannelRows& rows, QWidget* parent = nullptr);

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  void Select(int row);

  ChannelRows& rows_;
};
