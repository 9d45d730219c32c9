// The fax dialogs of the current channel: the transfer parameters (and a
// transfer started with them), the channel's fax information, the local
// and remote station identifiers, and the transfer's status values.
#pragma once

#include <QString>

#include <array>
#include <optional>

#include "ui/dialog.h"

class CChanscopeApp;

// A station identifier's field: 20 bytes, the text right-aligned in blanks.
constexpr int kFaxIdentifierBytes = 20;
using FaxIdentifier = std::array<char, kFaxIdentifierBytes>;
// The field for a text of at most 20 characters; none for a longer one.
std::optional<FaxIdentifier> FaxIdentifierField(const QString& text);
// The text a field holds: up to its first zero byte, leading blanks removed.
QString FaxIdentifierText(const FaxIdentifier& field);
// How the status dialog shows a value of one of its requests.
QString FaxStatusText(int request, uint16_t value);

class CFaxTransferDlg : public CDialog {
 public:
  explicit CFaxTransferDlg(CChanscopeApp& app, QWidget* parent = nullptr);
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
  CChanscopeApp& app_;
};

class CFaxInfoDlg : public CDialog {
 public:
  explicit CFaxInfoDlg(CChanscopeApp& app, QWidget* parent = nullptr);

  uint16_t m_channel = 0, m_pages = 0, m_txRx = 0, m_coding = 0, m_inOut = 0, m_autoManual = 0, m_resolution = 0,
           m_length = 0, m_width = 0;
  QString m_phoneNumber;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  CChanscopeApp& app_;
};

class CFaxParamDlg : public CDialog {
 public:
  explicit CFaxParamDlg(CChanscopeApp& app, QWidget* parent = nullptr);

  QString m_value;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  // The chosen parameter's request code: 16 local, 17 remote.
  uint16_t ChosenParam() const;
  void ReadParam();

  CChanscopeApp& app_;
};

class CFaxStatusDlg : public CDialog {
 public:
  explicit CFaxStatusDlg(CChanscopeApp& app, QWidget* parent = nullptr);

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  void Select(int row);

  CChanscopeApp& app_;
};
